defmodule KestaShell.Stop do
  @moduledoc false

  # The system's stop, in order and at once: every application stops, newest
  # first, so that each supervision tree shuts down in order and each stop/1
  # callback runs, then the VM halts with the status given.
  #
  # This works around OTP 25's stop of a VM started with -noshell, as a
  # release is: init:stop/0, which both System.stop/1 and OTP's own SIGTERM
  # handler use, takes a second for one reason. The kernel's standard I/O
  # server (`user`, under `user_sup`) does not end on the shutdown signal in
  # such a VM, so its supervisor waits out its shutdown time, 1000 ms, before
  # killing it. The shell kills a backend that is still there 2 s after
  # SIGTERM, and the user who quit waits meanwhile. Everything init:stop/0
  # does before that wait is done here the same way; the kernel and stdlib,
  # whose stop is the wait, are left to the halt. It can go once init:stop/0
  # ends a -noshell VM within a few tens of milliseconds: remove the handler
  # (install_sigterm_handler/0) and time a release's SIGTERM to exit.
  #
  # The halt comes whatever happens before it, by a deadline. A shell that
  # died leaves standard output without a reader: the first line written
  # then fails and takes the VM's standard I/O with it, so that every later
  # write raises; an application's stop that hangs would hold the VM up.

  @behaviour :gen_event

  require Logger

  # Well within the shell's 2 s between SIGTERM and SIGKILL.
  @deadline_ms 1000

  # The system's own applications, left to the halt: the kernel's stop is
  # the wait worked around here, and Logger's would take the log away from
  # the stops after it (it puts back the log's settings of before its
  # start) and from the halt's flush.
  @kept [:kernel, :stdlib, :compiler, :elixir, :logger, :sasl]

  @doc false
  @spec deadline_ms() :: pos_integer()
  def deadline_ms, do: @deadline_ms

  @doc false
  # Replaces OTP's SIGTERM handler in the kernel's signal server with this
  # module; the other signals keep OTP's answers.
  @spec install_sigterm_handler() :: :ok | {:error, term()}
  def install_sigterm_handler do
    case :gen_event.swap_handler(
           :erl_signal_server,
           {:erl_signal_handler, []},
           {__MODULE__, []}
         ) do
      :ok -> :ok
      {:error, reason} -> {:error, reason}
    end
  end

  @doc false
  # Stops the system as described above, from a process of its own, and
  # returns at once, as System.stop/1 does. `why`, when given, is logged as a
  # notice first.
  @spec stop_system(non_neg_integer(), String.t() | nil) :: :ok
  def stop_system(status, why \\ nil) when is_integer(status) and status >= 0 do
    _ =
      spawn(fn ->
        # An application that stops kills every process whose group leader
        # is its application master, and a process spawned from inside one
        # inherits that leader: take init's, so the stop outlives what it
        # stops.
        Process.group_leader(self(), Process.whereis(:init))
        stop_now(status, why)
      end)

    :ok
  end

  defp stop_now(status, why) do
    _ =
      spawn(fn ->
        Process.sleep(@deadline_ms)
        :erlang.halt(status, flush: false)
      end)

    if why, do: Logger.notice(why)
    # What the log was given so far, the line above and a watchdog's word on
    # why the shell is gone, is written before the halt cuts it off.
    Logger.flush()
    # A stop that comes while the system is still booting (the shell may
    # send SIGTERM as soon as the port is open) waits for the boot to end:
    # an application still starting cannot be stopped, and halting then
    # would leave what it made behind, such as the channel's socket file.
    await_started()
    # OTP reports each application's exit at notice level; for a stop that
    # was asked for, they would only repeat the line above.
    _ = :logger.add_primary_filter(__MODULE__, {&drop_stopped_report/2, nil})

    for {app, _description, _vsn} <- Application.started_applications(), app not in @kept do
      _ = Application.stop(app)
    end

    Logger.flush()
  after
    # System.halt/1 writes out what standard output still holds.
    System.halt(status)
  end

  # Bounded by the deadline above. A release's boot ends once its boot
  # script has started every application. Elsewhere (`mix run`, `elixir
  # -e`) init counts the command line's own code as part of the boot, which
  # may never end: there only the applications starting at the moment are
  # waited for.
  defp await_started do
    booting? = release_boot?() and match?({:starting, _}, :init.get_status())

    if booting? or application_info(:starting) != [] do
      Process.sleep(5)
      await_started()
    else
      :ok
    end
  end

  defp application_info(key) do
    :application.info() |> Keyword.get(key, [])
  end

  @release_key {__MODULE__, :release_boot}

  @doc false
  # Called by the release's boot (KestaShell.Release.Boot).
  @spec release_booting() :: :ok
  def release_booting, do: :persistent_term.put(@release_key, true)

  defp release_boot?, do: :persistent_term.get(@release_key, false)

  @doc false
  @spec drop_stopped_report(:logger.log_event(), term()) :: :logger.filter_return()
  def drop_stopped_report(
        %{msg: {:report, %{label: {:application_controller, :exit}, report: report}}} = event,
        _extra
      ) do
    if Keyword.get(report, :exited) == :stopped, do: :stop, else: event
  end

  def drop_stopped_report(_event, _extra), do: :ignore

  @impl :gen_event
  def init({[], _swapped_out}), do: {:ok, nil}
  def init([]), do: {:ok, nil}

  @impl :gen_event
  def handle_event(:sigterm, state) do
    stop_system(0, "SIGTERM received, stopping")
    {:ok, state}
  end

  # OTP's own answers to the other signals it handles.
  def handle_event(:sigusr1, state) do
    :erlang.halt('Received SIGUSR1')
    {:ok, state}
  end

  def handle_event(:sigquit, state) do
    :erlang.halt()
    {:ok, state}
  end

  def handle_event(_signal, state), do: {:ok, state}

  @impl :gen_event
  def handle_call(_request, state), do: {:ok, :ok, state}
end
