defmodule KestaShell.Server do
  @moduledoc false

  # The process that owns the channel: the listening socket and the shell's
  # connection, from which it reads. It counts heartbeats as they are read,
  # runs the watchdog, and passes events on to the subscribers as messages.
  #
  # It never runs code of the application's and never waits on the shell:
  # handlers run in KestaShell.HandlerRunner, commands are written by
  # KestaShell.Writer, and whatever those do, this process goes on reading
  # heartbeats and answering status/1 at once.
  #
  # Connections are accepted by KestaShell.Acceptor, which checks the peer
  # and hands each one over with {:serve, socket}; that call is answered only
  # when the connection ends, so there is one connection at a time.

  use GenServer
  require Logger

  alias KestaShell.{LineBuffer, Options, Origin, Protocol, Socket}

  # Longest part of a malformed line quoted in the log.
  @preview_bytes 120

  # How many messages the socket delivers before it asks again: fewer calls
  # into the socket per line than one at a time, while what can pile up in
  # the mailbox stays bounded (this many pieces of at most 64 KiB).
  @active_batch 32

  # Heartbeats come ten times a second: recognised by their exact bytes
  # before any JSON decoding. Any other spelling still decodes normally.
  @heartbeat_line ~s({"type":"heartbeat"})

  @doc false
  @spec start_link({Options.t(), boolean()}) :: GenServer.on_start()
  def start_link({%Options{} = config, armed}) do
    GenServer.start_link(__MODULE__, {config, armed}, name: config.name)
  end

  @impl true
  def init({config, armed}) do
    # Exits are trapped so that terminate/2 runs on shutdown and removes the
    # socket file.
    Process.flag(:trap_exit, true)

    state = %{
      name: config.name,
      # The handler and its argument belong to the handler's own process.
      config: %{config | handler: nil},
      armed: armed,
      listener: nil,
      not_listening: nil,
      conn: nil,
      conn_ref: nil,
      buffer: nil,
      acceptor: nil,
      waiting: nil,
      heartbeats: 0,
      last_heartbeat: nil,
      watchdog_timer: false,
      gone: false,
      subscribers: %{},
      writer: nil,
      inflight: %{},
      strays: 0
    }

    case Socket.listen(config.socket_path) do
      {:ok, listener} ->
        {:ok, %{state | listener: listener}}

      {:error, {:folder_not_private, _dir, _detail} = reason} ->
        note_not_private(config.name, reason)
        {:ok, %{state | not_listening: reason}}

      {:error, {:already_listening, path} = reason} ->
        Logger.error(
          "#{inspect(config.name)}: another process already listens on #{path}; " <>
            "not taking the channel over from it"
        )

        {:stop, reason}

      {:error, reason} ->
        Logger.error(
          "#{inspect(config.name)}: cannot listen on #{config.socket_path} (#{inspect(reason)})"
        )

        {:stop, {:listen_failed, config.socket_path, reason}}
    end
  end

  # Under the shell a folder that is not private is a fault of the set-up,
  # reported as an error; elsewhere it is the ordinary case of a developer's
  # VM with TMPDIR unset, noted once for the instance. Either way nothing
  # listens, and the instance stays up: a supervisor restarting it would
  # change nothing.
  defp note_not_private(name, {:folder_not_private, dir, detail}) do
    if Origin.started_by_shell?() do
      Logger.error(
        "#{inspect(name)}: the channel is not opened: its folder #{dir} is not private " <>
          "to this user (#{detail})"
      )
    else
      Logger.info(
        "#{inspect(name)}: the channel is not opened because its folder #{dir} is shared " <>
          "(#{detail}); the Kesta shell runs its backend with a private TMPDIR"
      )
    end
  end

  @impl true
  def handle_call(:listener, _from, %{listener: nil} = state) do
    {:reply, :idle, state}
  end

  def handle_call(:listener, _from, state) do
    {:reply, {:ok, state.listener.socket, state.listener.uid, state.name}, state}
  end

  def handle_call({:serve, socket}, from, %{conn: nil} = state) do
    {:noreply, serve(state, socket, from)}
  end

  # The acceptor that handed over the current connection was restarted and
  # its successor has accepted another: that one waits its turn.
  def handle_call({:serve, socket}, from, %{waiting: nil} = state) do
    {:noreply, %{state | waiting: {from, socket}}}
  end

  def handle_call({:serve, socket}, from, %{waiting: {older_from, older}} = state) do
    # Only an acceptor restarted twice over gets here; the newest one waits.
    :gen_tcp.close(older)
    GenServer.reply(older_from, :ok)
    {:noreply, %{state | waiting: {from, socket}}}
  end

  def handle_call({:send, _line}, _from, %{conn: nil} = state) do
    {:reply, {:error, :not_connected}, state}
  end

  def handle_call({:send, _line}, _from, %{writer: nil} = state) do
    {:reply, {:error, :closed}, state}
  end

  def handle_call({:send, line}, from, state) do
    if map_size(state.inflight) >= state.config.max_queued_commands do
      {:reply, {:error, :queue_full}, state}
    else
      tag = make_ref()
      deadline = System.monotonic_time(:millisecond) + state.config.send_timeout
      send(state.writer, {:write, tag, state.conn, line, deadline})
      {:noreply, %{state | inflight: Map.put(state.inflight, tag, {from, state.conn_ref})}}
    end
  end

  def handle_call(:status, _from, state) do
    ago =
      if state.last_heartbeat,
        do: System.monotonic_time(:millisecond) - state.last_heartbeat

    status = %{
      connected: state.conn != nil,
      listening: state.listener != nil,
      not_listening: state.not_listening,
      heartbeats: state.heartbeats,
      last_heartbeat_ms_ago: ago,
      socket_path: state.config.socket_path,
      watchdog: state.armed,
      queued_commands: map_size(state.inflight)
    }

    {:reply, status, state}
  end

  # A subscriber's events are :all or a MapSet of names; subscribing again
  # replaces them, under the same monitor.
  def handle_call({:subscribe, pid, {events, connection}}, _from, state) do
    ref =
      case Map.fetch(state.subscribers, pid) do
        {:ok, {ref, _events, _connection}} -> ref
        :error -> Process.monitor(pid)
      end

    subscribers = Map.put(state.subscribers, pid, {ref, events, connection})
    {:reply, :ok, %{state | subscribers: subscribers}}
  end

  def handle_call({:unsubscribe, pid}, _from, state) do
    case Map.pop(state.subscribers, pid) do
      {nil, _} ->
        {:reply, :ok, state}

      {{ref, _events, _connection}, subscribers} ->
        Process.demonitor(ref, [:flush])
        {:reply, :ok, %{state | subscribers: subscribers}}
    end
  end

  def handle_call({:writer, pid}, _from, state) do
    Process.monitor(pid)
    {:reply, :ok, %{state | writer: pid}}
  end

  @impl true
  def handle_cast({:stdin_closed, detail}, state) do
    {:noreply, shell_gone(state, :stdin_closed, detail)}
  end

  @impl true
  def handle_info({:tcp, socket, data}, %{conn: socket} = state) do
    {items, buffer} = LineBuffer.feed(state.buffer, data)
    state = %{state | buffer: buffer}
    {:noreply, Enum.reduce(items, state, &handle_item/2)}
  end

  def handle_info({:tcp_passive, socket}, %{conn: socket} = state) do
    # A failure here means the peer is gone; :tcp_closed follows.
    _ = :inet.setopts(socket, active: @active_batch)
    {:noreply, state}
  end

  def handle_info({:tcp_closed, socket}, %{conn: socket} = state) do
    {:noreply, disconnect(state)}
  end

  def handle_info({:tcp_error, socket, reason}, %{conn: socket} = state) do
    Logger.warning("#{label(state)}: connection error (#{inspect(reason)})")
    {:noreply, disconnect(state)}
  end

  def handle_info({:written, tag, outcome}, state) do
    case Map.pop(state.inflight, tag) do
      {nil, _} ->
        {:noreply, state}

      {{from, conn_ref}, inflight} ->
        state = %{state | inflight: inflight}
        GenServer.reply(from, command_result(outcome))
        {:noreply, after_write(state, conn_ref, outcome)}
    end
  end

  def handle_info(:watchdog, state) do
    state = %{state | watchdog_timer: false}
    silent = System.monotonic_time(:millisecond) - state.last_heartbeat
    timeout = state.config.heartbeat_timeout

    cond do
      state.gone -> {:noreply, state}
      silent >= timeout -> {:noreply, shell_gone(state, :heartbeat_timeout, silent)}
      true -> {:noreply, arm_watchdog(state, timeout - silent)}
    end
  end

  def handle_info({:DOWN, _ref, :process, pid, _reason}, %{writer: pid} = state) do
    # Whatever it had not written is lost with it: its callers hear so now
    # rather than never.
    for {_tag, {from, _conn_ref}} <- state.inflight, do: GenServer.reply(from, {:error, :closed})
    {:noreply, %{state | writer: nil, inflight: %{}}}
  end

  def handle_info({:DOWN, ref, :process, pid, _reason} = message, state) do
    case Map.fetch(state.subscribers, pid) do
      {:ok, {^ref, _events, _connection}} ->
        {:noreply, %{state | subscribers: Map.delete(state.subscribers, pid)}}

      _ ->
        {:noreply, stray(state, message)}
    end
  end

  # Leftovers of a connection already dropped, and exits of linked ports.
  def handle_info({tag, _socket, _}, state) when tag in [:tcp, :tcp_error], do: {:noreply, state}
  def handle_info({:tcp_closed, _socket}, state), do: {:noreply, state}
  def handle_info({:tcp_passive, _socket}, state), do: {:noreply, state}
  def handle_info({:EXIT, port, _reason}, state) when is_port(port), do: {:noreply, state}

  def handle_info(message, state), do: {:noreply, stray(state, message)}

  @impl true
  def terminate(_reason, state) do
    if state.conn do
      :gen_tcp.close(state.conn)
      dispatch(state, :disconnected)
    end

    if state.listener, do: Socket.close(state.listener)
    :ok
  end

  # Crash reports and :sys.get_status show the state: the callback given as
  # on_shell_gone may close over anything of the application's.
  def format_status(status) do
    Map.update(status, :state, nil, fn
      %{config: config} = state -> %{state | config: %{config | on_shell_gone: :redacted}}
      other -> other
    end)
  end

  # Made only when a line is logged: inspect/1 loads a good deal of code,
  # which the start of a release at the :notice level never needs.
  defp label(state), do: inspect(state.name)

  # A message nobody sends us on purpose: said once, then only counted, so
  # that a process that keeps sending cannot flood the log.
  defp stray(%{strays: 0} = state, message) do
    Logger.warning(
      "#{label(state)}: ignored an unexpected message #{inspect(message, limit: 10)} " <>
        "(later ones are ignored without a word)"
    )

    %{state | strays: 1}
  end

  defp stray(state, _message), do: %{state | strays: state.strays + 1}

  defp serve(state, socket, from) do
    opts = [
      active: @active_batch,
      send_timeout: state.config.send_timeout,
      send_timeout_close: true
    ]

    case :inet.setopts(socket, opts) do
      :ok ->
        Logger.info("#{label(state)}: shell connected")

        state = %{
          state
          | conn: socket,
            conn_ref: make_ref(),
            acceptor: from,
            buffer: LineBuffer.new(state.config.max_line_bytes)
        }

        dispatch(state, :connected)
        state

      {:error, _closed} ->
        :gen_tcp.close(socket)
        GenServer.reply(from, :ok)
        state
    end
  end

  defp command_result(:ok), do: :ok
  defp command_result(:expired), do: {:error, :timeout}
  defp command_result({:error, :timeout}), do: {:error, :timeout}
  defp command_result({:error, _closed}), do: {:error, :closed}

  # A write that failed leaves the connection in an unknown state (a timed
  # out write may have sent half a line, and the socket closes itself after
  # it without telling its owner): the connection is dropped, and the shell
  # connects again.
  defp after_write(%{conn_ref: conn_ref} = state, conn_ref, {:error, reason}) do
    Logger.warning(
      "#{label(state)}: writing to the shell failed (#{inspect(reason)}); closing the connection"
    )

    disconnect(state)
  end

  defp after_write(state, _conn_ref, _outcome), do: state

  defp handle_item({:line, @heartbeat_line}, state), do: heartbeat(state)

  defp handle_item({:line, line}, state) do
    case Protocol.decode_line(line) do
      :heartbeat ->
        heartbeat(state)

      {:event, name, payload} ->
        dispatch(state, {:event, name, payload})
        state

      {:error, {:unknown_type, type}} ->
        # Likely a newer shell; not worth a warning at heartbeat rate.
        Logger.debug("#{label(state)}: skipped a line of unknown type #{inspect(type)}")
        state

      {:error, reason} ->
        Logger.warning(
          "#{label(state)}: skipped a malformed line from the shell (#{describe(reason)}): " <>
            preview(line)
        )

        state
    end
  end

  defp handle_item(:overlong, state) do
    Logger.warning(
      "#{label(state)}: dropped a line from the shell longer than " <>
        "#{state.config.max_line_bytes} bytes (max_line_bytes)"
    )

    state
  end

  defp heartbeat(state) do
    state = %{
      state
      | heartbeats: state.heartbeats + 1,
        last_heartbeat: System.monotonic_time(:millisecond)
    }

    arm_watchdog(state, state.config.heartbeat_timeout)
  end

  defp dispatch(state, {:event, name, _payload} = event) do
    message = {KestaShell, state.name, event}

    Enum.each(state.subscribers, fn
      {pid, {_ref, :all, _connection}} ->
        send(pid, message)

      {pid, {_ref, events, _connection}} ->
        if MapSet.member?(events, name), do: send(pid, message)
    end)
  end

  defp dispatch(state, connection) do
    message = {KestaShell, state.name, connection}

    Enum.each(state.subscribers, fn
      {pid, {_ref, _events, true}} -> send(pid, message)
      _not_wanted -> :ok
    end)
  end

  defp describe(:invalid_utf8), do: "not valid UTF-8"
  defp describe({:invalid_json, detail}), do: "invalid JSON, #{inspect(detail)}"
  defp describe(:not_an_object), do: "not a JSON object"
  defp describe(:missing_type), do: "no \"type\""
  defp describe(:invalid_event), do: "event without a string \"name\""

  defp preview(line) when byte_size(line) <= @preview_bytes, do: inspect(line)
  defp preview(line), do: inspect(binary_part(line, 0, @preview_bytes)) <> "..."

  # The watchdog runs only when armed (the shell started this VM, or the
  # application asked for it), and only from the first heartbeat on. A
  # single timer runs; when it fires early relative to the latest heartbeat
  # it re-arms for the remainder, which avoids a cancel and restart per
  # heartbeat.
  defp arm_watchdog(%{armed: false} = state, _after), do: state
  defp arm_watchdog(%{gone: true} = state, _after), do: state
  defp arm_watchdog(%{watchdog_timer: true} = state, _after), do: state

  defp arm_watchdog(state, after_ms) do
    Process.send_after(self(), :watchdog, after_ms)
    %{state | watchdog_timer: true}
  end

  defp shell_gone(%{gone: true} = state, _reason, _detail), do: state
  defp shell_gone(%{armed: false} = state, _reason, _detail), do: state

  defp shell_gone(state, reason, detail) do
    why =
      case reason do
        :heartbeat_timeout -> "no heartbeat for #{detail} ms"
        :stdin_closed -> "standard input closed (#{inspect(detail)})"
      end

    case state.config.on_shell_gone do
      nil ->
        Logger.error(
          "#{label(state)}: the shell is gone (#{why}); stopping the system with status 1"
        )

        # Not a clean exit: whoever watches the VM's status learns that it
        # ended because its shell did. The applications stop in order, as
        # System.stop/1 would stop them, but without its second of delay.
        KestaShell.Stop.stop_system(1)

      fun ->
        Logger.warning("#{label(state)}: the shell is gone (#{why})")

        try do
          fun.(reason)
        catch
          kind, error ->
            Logger.error(
              "#{label(state)}: on_shell_gone failed: " <>
                Exception.format(kind, error, __STACKTRACE__)
            )
        end
    end

    %{state | gone: true}
  end

  defp disconnect(state) do
    :gen_tcp.close(state.conn)

    if LineBuffer.pending_bytes(state.buffer) > 0 do
      Logger.debug("#{label(state)}: connection closed in the middle of a line")
    end

    Logger.info("#{label(state)}: shell disconnected")
    if state.acceptor, do: GenServer.reply(state.acceptor, :ok)
    state = %{state | conn: nil, conn_ref: nil, acceptor: nil, buffer: nil}
    dispatch(state, :disconnected)

    case state.waiting do
      nil -> state
      {from, socket} -> serve(%{state | waiting: nil}, socket, from)
    end
  end
end
