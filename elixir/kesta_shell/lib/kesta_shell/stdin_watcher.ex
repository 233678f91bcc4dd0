defmodule KestaShell.StdinWatcher do
  @moduledoc false

  # Tells the server when standard input reaches end of file.
  #
  # The shell holds the backend's standard input open and never writes to
  # it, so end of file means the shell is gone, however it died. Started only
  # when the watchdog is armed: a VM the shell did not start may well run
  # with standard input at /dev/null (`mix test </dev/null`, as CI runs it),
  # and must not stop for that.
  #
  # It reads from the VM's own reader of file descriptor 0, the process
  # registered as :user (a release runs with -noshell), and not through its
  # group leader: an application's group leader is its application master,
  # which forwards the request but would never answer it if :user died
  # meanwhile. Anything read is ignored.
  #
  # A read error counts as the shell gone too. It is what the VM's standard
  # I/O answers once that I/O has ended, and in practice it ends because the
  # shell did: the first write to a standard output whose reader (the shell)
  # has died fails and takes the VM's standard I/O down with it, standard
  # input included, while the pipe the shell held may not have reported end
  # of file to us yet.

  use Task, restart: :transient

  @doc false
  @spec start_link(GenServer.server()) :: {:ok, pid()}
  def start_link(server), do: Task.start_link(__MODULE__, :run, [server])

  @doc false
  @spec run(GenServer.server()) :: :ok
  def run(server) do
    case read_line() do
      :eof ->
        GenServer.cast(server, {:stdin_closed, :eof})

      {:error, reason} ->
        GenServer.cast(server, {:stdin_closed, {:error, reason}})

      _ignored ->
        run(server)
    end
  end

  defp read_line do
    case Process.whereis(:user) do
      nil -> {:error, :no_standard_io}
      user -> IO.binread(user, :line)
    end
  end
end
