defmodule KestaShell.Server do
  @moduledoc """
  The process that owns the channel: the listening socket, the shell's
  connection, the handler calls and the watchdog.

  It is started by `KestaShell.start_link/1` under the library's supervisor
  and registered under the `:name` option; use the functions of `KestaShell`
  to talk to it.

      {:ok, _sup} = KestaShell.start_link(name: MyShell, watchdog: false)
      KestaShell.status(server: MyShell)
      #=> %{connected: false, heartbeats: 0, last_heartbeat_ms_ago: nil, socket_path: "..."}

  Connections are accepted by `KestaShell.Acceptor`, which checks the peer
  and hands each one over with `{:serve, socket}`; that call is answered only
  when the connection ends, so there is one connection at a time and the
  acceptor waits before taking the next.
  """

  use GenServer
  require Logger

  alias KestaShell.{LineBuffer, Options, Protocol, Socket}

  # Longest part of a malformed line quoted in the log.
  @preview_bytes 120

  @typedoc "The server's state."
  @type state :: %{
          config: Options.t(),
          label: String.t(),
          listener: Socket.t(),
          conn: :gen_tcp.socket() | nil,
          buffer: LineBuffer.t() | nil,
          acceptor: GenServer.from() | nil,
          heartbeats: non_neg_integer(),
          last_heartbeat: integer() | nil,
          watchdog_armed: boolean(),
          gone: boolean()
        }

  @doc """
  Starts the server with validated options.
  """
  @spec start_link(Options.t()) :: GenServer.on_start()
  def start_link(%Options{} = config) do
    GenServer.start_link(__MODULE__, config, name: config.name)
  end

  @impl true
  @spec init(Options.t()) :: {:ok, state()} | {:stop, term()}
  def init(config) do
    # Exits are trapped so that terminate/2 runs on shutdown and removes the
    # socket file.
    Process.flag(:trap_exit, true)

    case Socket.listen(config.socket_path) do
      {:ok, listener} ->
        {:ok,
         %{
           config: config,
           label: inspect(config.name),
           listener: listener,
           conn: nil,
           buffer: nil,
           acceptor: nil,
           heartbeats: 0,
           last_heartbeat: nil,
           watchdog_armed: false,
           gone: false
         }}

      {:error, reason} ->
        {:stop, {:listen_failed, config.socket_path, reason}}
    end
  end

  @impl true
  @spec handle_call(term(), GenServer.from(), state()) ::
          {:reply, term(), state()} | {:noreply, state()}
  def handle_call(:listener, _from, state) do
    {:reply, {state.listener.socket, state.listener.uid, state.label}, state}
  end

  def handle_call({:serve, socket}, from, %{conn: nil} = state) do
    case :inet.setopts(socket, active: :once) do
      :ok ->
        Logger.info("#{state.label}: shell connected")
        call_handler(state, :handle_connection, [:connected])

        {:noreply,
         %{
           state
           | conn: socket,
             acceptor: from,
             buffer: LineBuffer.new(state.config.max_line_bytes)
         }}

      {:error, _closed} ->
        :gen_tcp.close(socket)
        {:reply, :ok, state}
    end
  end

  def handle_call({:send, _line}, _from, %{conn: nil} = state) do
    {:reply, {:error, :not_connected}, state}
  end

  def handle_call({:send, line}, _from, state) do
    case :gen_tcp.send(state.conn, line) do
      :ok ->
        {:reply, :ok, state}

      {:error, reason} ->
        Logger.warning("#{state.label}: writing to the shell failed (#{inspect(reason)})")
        {:reply, {:error, :not_connected}, disconnect(state)}
    end
  end

  def handle_call(:status, _from, state) do
    ago =
      if state.last_heartbeat,
        do: System.monotonic_time(:millisecond) - state.last_heartbeat

    status = %{
      connected: state.conn != nil,
      heartbeats: state.heartbeats,
      last_heartbeat_ms_ago: ago,
      socket_path: state.listener.path
    }

    {:reply, status, state}
  end

  @impl true
  @spec handle_cast({:stdin_closed, term()}, state()) :: {:noreply, state()}
  def handle_cast({:stdin_closed, detail}, state) do
    {:noreply, shell_gone(state, :stdin_closed, detail)}
  end

  @impl true
  @spec handle_info(term(), state()) :: {:noreply, state()}
  def handle_info({:tcp, socket, data}, %{conn: socket} = state) do
    {items, buffer} = LineBuffer.feed(state.buffer, data)
    state = Enum.reduce(items, %{state | buffer: buffer}, &handle_item/2)
    # A failure here means the peer is gone; :tcp_closed follows.
    _ = :inet.setopts(socket, active: :once)
    {:noreply, state}
  end

  def handle_info({:tcp_closed, socket}, %{conn: socket} = state) do
    {:noreply, disconnect(state)}
  end

  def handle_info({:tcp_error, socket, reason}, %{conn: socket} = state) do
    Logger.warning("#{state.label}: connection error (#{inspect(reason)})")
    {:noreply, disconnect(state)}
  end

  def handle_info(:watchdog, state) do
    state = %{state | watchdog_armed: false}
    silent = System.monotonic_time(:millisecond) - state.last_heartbeat
    timeout = state.config.heartbeat_timeout

    cond do
      state.gone -> {:noreply, state}
      silent >= timeout -> {:noreply, shell_gone(state, :heartbeat_timeout, silent)}
      true -> {:noreply, arm_watchdog(state, timeout - silent)}
    end
  end

  # Leftovers of a connection already dropped, and exits of linked ports.
  def handle_info({tag, _socket, _}, state) when tag in [:tcp, :tcp_error], do: {:noreply, state}
  def handle_info({:tcp_closed, _socket}, state), do: {:noreply, state}
  def handle_info({:EXIT, _from, _reason}, state), do: {:noreply, state}

  @impl true
  @spec terminate(term(), state()) :: :ok
  def terminate(_reason, state) do
    if state.conn do
      :gen_tcp.close(state.conn)
      call_handler(state, :handle_connection, [:disconnected])
    end

    Socket.close(state.listener)
  end

  defp handle_item(:overlong, state) do
    Logger.warning(
      "#{state.label}: dropped a line from the shell longer than " <>
        "#{state.config.max_line_bytes} bytes (max_line_bytes)"
    )

    state
  end

  defp handle_item({:line, line}, state) do
    case Protocol.decode_line(line) do
      :heartbeat ->
        now = System.monotonic_time(:millisecond)
        state = %{state | heartbeats: state.heartbeats + 1, last_heartbeat: now}
        arm_watchdog(state, state.config.heartbeat_timeout)

      {:event, name, payload} ->
        call_handler(state, :handle_event, [name, payload])
        state

      {:error, {:unknown_type, type}} ->
        # Likely a newer shell; not worth a warning at heartbeat rate.
        Logger.debug("#{state.label}: skipped a line of unknown type #{inspect(type)}")
        state

      {:error, reason} ->
        Logger.warning(
          "#{state.label}: skipped a malformed line from the shell (#{describe(reason)}): " <>
            preview(line)
        )

        state
    end
  end

  defp describe(:invalid_utf8), do: "not valid UTF-8"
  defp describe({:invalid_json, detail}), do: "invalid JSON, #{inspect(detail)}"
  defp describe(:not_an_object), do: "not a JSON object"
  defp describe(:missing_type), do: "no \"type\""
  defp describe(:invalid_event), do: "event without a string \"name\""

  defp preview(line) when byte_size(line) <= @preview_bytes, do: inspect(line)
  defp preview(line), do: inspect(binary_part(line, 0, @preview_bytes)) <> "..."

  # The watchdog only starts with the first heartbeat: a backend run by hand,
  # with no shell, is never stopped for lack of one. A single timer runs;
  # when it fires early relative to the latest heartbeat it re-arms for the
  # remainder, which avoids a cancel and restart per heartbeat.
  defp arm_watchdog(%{config: %{watchdog: false}} = state, _after), do: state
  defp arm_watchdog(%{gone: true} = state, _after), do: state
  defp arm_watchdog(%{watchdog_armed: true} = state, _after), do: state

  defp arm_watchdog(state, after_ms) do
    Process.send_after(self(), :watchdog, after_ms)
    %{state | watchdog_armed: true}
  end

  defp shell_gone(%{gone: true} = state, _reason, _detail), do: state

  defp shell_gone(state, reason, detail) do
    why =
      case reason do
        :heartbeat_timeout -> "no heartbeat for #{detail} ms"
        :stdin_closed -> "standard input closed (#{inspect(detail)})"
      end

    case state.config.on_shell_gone do
      nil ->
        Logger.warning("#{state.label}: the shell is gone (#{why}); stopping the system")
        System.stop(0)

      fun ->
        Logger.warning("#{state.label}: the shell is gone (#{why})")

        try do
          fun.(reason)
        catch
          kind, error ->
            Logger.error(
              "#{state.label}: on_shell_gone failed: " <>
                Exception.format(kind, error, __STACKTRACE__)
            )
        end
    end

    %{state | gone: true}
  end

  defp disconnect(state) do
    :gen_tcp.close(state.conn)

    if LineBuffer.pending_bytes(state.buffer) > 0 do
      Logger.debug("#{state.label}: connection closed in the middle of a line")
    end

    Logger.info("#{state.label}: shell disconnected")
    if state.acceptor, do: GenServer.reply(state.acceptor, :ok)
    state = %{state | conn: nil, acceptor: nil, buffer: nil}
    call_handler(state, :handle_connection, [:disconnected])
    state
  end

  defp call_handler(%{config: %{handler: nil}} = state, :handle_event, [name, _payload]) do
    Logger.debug("#{state.label}: no handler; dropped event #{inspect(name)}")
  end

  defp call_handler(%{config: %{handler: nil}}, _callback, _args), do: :ok

  defp call_handler(%{config: %{handler: {module, arg}}} = state, callback, args) do
    if function_exported?(module, callback, length(args) + 1) do
      try do
        apply(module, callback, args ++ [arg])
      catch
        kind, error ->
          Logger.error(
            "#{state.label}: #{inspect(module)}.#{callback} failed: " <>
              Exception.format(kind, error, __STACKTRACE__)
          )
      end
    end

    :ok
  end
end
