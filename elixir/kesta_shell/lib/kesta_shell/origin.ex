defmodule KestaShell.Origin do
  @moduledoc false

  # Whether the Kesta shell started this VM, decided once per VM.
  #
  # The shell puts its own process id in KESTA_SHELL_PID when it starts the
  # backend, and the backend's launcher execs all the way down to the VM, so
  # the VM's parent is the shell. Only when both agree does the library stop
  # the VM on the shell's disappearance: a VM run by `mix test`, `iex -S mix`
  # or by hand never stops itself, whatever its standard input.
  #
  # The variable is removed from the OS environment once read, so programs
  # the VM starts (System.cmd, a nested mix) never inherit it and never take
  # the shell for their own parent's.

  require Logger

  @variable "KESTA_SHELL_PID"
  @key {KestaShell, :origin}

  @typedoc "The decision and what it rests on, for the log and for tests."
  @type t ::
          {:shell, pid :: pos_integer()}
          | {:shell_unverified, pid :: pos_integer(), reason :: term()}
          | :not_set
          | {:invalid, value :: String.t()}
          | {:not_parent, claimed :: pos_integer(), parent :: pos_integer()}

  @doc false
  @spec variable() :: String.t()
  def variable, do: @variable

  @doc false
  @spec started_by_shell?() :: boolean()
  def started_by_shell? do
    case get() do
      {:shell, _} -> true
      {:shell_unverified, _, _} -> true
      _ -> false
    end
  end

  @doc false
  @spec get() :: t()
  def get do
    case :persistent_term.get(@key, nil) do
      nil ->
        # Two instances starting at once must not both read the variable:
        # the second would find it already removed and decide otherwise.
        :global.trans({@key, self()}, &decide_once/0, [node()])

      origin ->
        origin
    end
  end

  defp decide_once do
    case :persistent_term.get(@key, nil) do
      nil ->
        origin = decide(System.get_env(@variable), parent_pid())
        System.delete_env(@variable)
        report(origin)
        :persistent_term.put(@key, origin)
        origin

      origin ->
        origin
    end
  end

  @doc false
  # Pure, for tests: the variable's value and the VM's parent as read from
  # /proc ({:ok, pid} or {:error, reason}).
  @spec decide(String.t() | nil, {:ok, pos_integer()} | {:error, term()}) :: t()
  def decide(nil, _parent), do: :not_set

  def decide(value, parent) do
    case parse_pid(value) do
      :error ->
        {:invalid, value}

      {:ok, claimed} ->
        case parent do
          {:ok, ^claimed} -> {:shell, claimed}
          {:ok, other} -> {:not_parent, claimed, other}
          # Without /proc there is nothing to check against: the variable is
          # only ever set by the shell.
          {:error, reason} -> {:shell_unverified, claimed, reason}
        end
    end
  end

  defp parse_pid(value) do
    with true <- value != "" and byte_size(value) <= 10,
         true <- String.match?(value, ~r/\A[0-9]+\z/),
         pid when pid > 0 <- String.to_integer(value) do
      {:ok, pid}
    else
      _ -> :error
    end
  end

  @doc false
  # The parent of the VM's OS process: field 4 of /proc/PID/stat. Field 2,
  # the command name, is in parentheses and may itself hold spaces and
  # parentheses, so the fields are counted from the last ")".
  @spec parent_pid() :: {:ok, pos_integer()} | {:error, term()}
  def parent_pid do
    with {:ok, stat} <- File.read("/proc/#{System.pid()}/stat") do
      parse_stat(stat)
    end
  end

  @doc false
  @spec parse_stat(binary()) :: {:ok, pos_integer()} | {:error, :unreadable_stat}
  def parse_stat(stat) do
    with [_ | _] = closing <- :binary.matches(stat, ")"),
         {at, 1} = List.last(closing),
         after_name = binary_part(stat, at + 1, byte_size(stat) - at - 1),
         [_state, ppid | _] <- String.split(after_name, " ", trim: true),
         {parent, ""} when parent > 0 <- Integer.parse(ppid) do
      {:ok, parent}
    else
      _ -> {:error, :unreadable_stat}
    end
  end

  # A variable that names someone else would silently leave the watchdog
  # off, so that is said out loud; its absence is the ordinary case.
  defp report({:invalid, value}) do
    Logger.warning(
      "KestaShell: #{@variable}=#{inspect(value)} is not a process id; " <>
        "the watchdog stays off"
    )
  end

  defp report({:not_parent, claimed, parent}) do
    Logger.warning(
      "KestaShell: #{@variable}=#{claimed} is not this VM's parent (#{parent}); " <>
        "the watchdog stays off (does the launcher exec all the way down to the VM?)"
    )
  end

  defp report({:shell_unverified, claimed, reason}) do
    Logger.info(
      "KestaShell: #{@variable}=#{claimed} taken on trust, the parent process " <>
        "could not be read (#{inspect(reason)})"
    )
  end

  defp report(_origin), do: :ok
end
