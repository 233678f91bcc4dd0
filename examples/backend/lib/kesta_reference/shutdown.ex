defmodule KestaReference.Shutdown do
  @moduledoc """
  Stops the backend quickly on SIGTERM, which is how the shell ends it.

  This works around OTP 25's system stop under `-noshell`: OTP's own
  SIGTERM handler calls `init:stop/0`, which shuts the whole system down in
  order, and takes a second for one reason: the kernel's standard I/O
  server (`user`, under `user_sup`) does not end on the shutdown signal when
  the VM runs without a shell, so its supervisor waits out its shutdown
  time, 1000 ms, before killing it. The shell gives the backend two seconds
  before SIGKILL, and a user quitting waits for it. It can go once `init:stop/0`
  ends a `-noshell` VM within a few tens of milliseconds: the release test
  "stops on SIGTERM in time" measures it (remove `install/0`'s call and
  watch its time).

  This handler, installed in the kernel's signal server in place of OTP's,
  stops our own applications, so that their processes end in order and
  their stop callbacks run, then halts at once with status 0;
  `System.halt/1` still flushes standard output. The channel library's
  watchdog takes the same way out when the shell is gone, with status 1.

  The halt comes whatever happens before it. A shell that died leaves our
  standard output without a reader: the first line written then fails and
  takes the VM's standard I/O with it, so every later write raises, and a
  handler that raised would be dropped by the signal server, leaving a
  backend that ignores SIGTERM.
  """

  @behaviour :gen_event

  require Logger

  @stop_deadline_ms 1000

  # Ours, newest first: the order in which they must stop.
  @applications [:kesta_reference, :kesta_shell]

  @doc """
  Replaces OTP's SIGTERM handler with this one. Other signals keep OTP's
  behaviour.
  """
  @spec install() :: :ok
  def install do
    :ok = :gen_event.swap_handler(:erl_signal_server, {:erl_signal_handler, []}, {__MODULE__, []})
  end

  @impl :gen_event
  def init({[], _swapped_out}), do: {:ok, nil}

  @impl :gen_event
  def handle_event(:sigterm, state) do
    stop_now("SIGTERM received", 0)
    {:ok, state}
  end

  # The same answers as OTP's handler for the other signals it knows.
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

  @doc """
  Starts `stop_now/2` in a process of its own, outside our applications, and
  returns. For a caller inside them, such as the channel library's watchdog.
  """
  @spec stop_soon(String.t(), non_neg_integer()) :: pid()
  def stop_soon(why, status) do
    spawn(fn ->
      # An application that stops kills every process whose group leader is
      # its application master, and a process spawned from inside inherits
      # that leader: take init's, so that the stop outlives what it stops.
      Process.group_leader(self(), Process.whereis(:init))
      stop_now(why, status)
    end)
  end

  @doc """
  Stops our applications, so that their stop callbacks run, and halts the VM
  with `status`, saying `why` first. Never returns. Call it from a process
  outside the applications' trees and group leaders (`stop_soon/2` makes
  one): it waits for them to stop.
  """
  @spec stop_now(String.t(), non_neg_integer()) :: no_return()
  def stop_now(why, status) do
    # Whatever might hold up the orderly stop, the VM ends well before the
    # shell's 2 s grace runs out.
    spawn(fn ->
      Process.sleep(@stop_deadline_ms)
      :erlang.halt(status, flush: false)
    end)

    # What the log was given before, such as the channel library's word on
    # why the shell is gone, is written before the halt cuts it off.
    Logger.flush()
    say("[backend] #{why}, stopping")
    # The line above says it all; OTP's notice of each application's exit
    # would only repeat it.
    :logger.set_primary_config(:level, :warning)
    # A SIGTERM that comes while the backend is still starting (the shell
    # may send it as soon as the port is open) waits for the start to end:
    # an application that is not started yet cannot be stopped, and halting
    # then would leave the channel's socket file behind.
    await_started(:kesta_reference)
    Enum.each(@applications, &Application.stop/1)
  after
    System.halt(status)
  end

  # Bounded by the deadline above, which halts the VM meanwhile if need be.
  defp await_started(app) do
    unless List.keymember?(Application.started_applications(), app, 0) do
      Process.sleep(5)
      await_started(app)
    end
  end

  @doc """
  Writes a progress line to standard output, unless standard output is gone
  with the shell that read it. It writes to the VM's own writer, `:user`, and
  not through the caller's group leader: an application's group leader is
  its application master, which forwards the request but would never answer
  it once `:user` has died.
  """
  @spec say(String.t()) :: :ok
  def say(line) do
    case Process.whereis(:user) do
      nil -> :ok
      user -> IO.puts(user, line)
    end
  rescue
    # The writer ended while the line was on its way.
    _ in [ErlangError, ArgumentError] -> :ok
  end
end
