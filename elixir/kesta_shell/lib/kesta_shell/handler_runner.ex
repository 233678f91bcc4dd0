defmodule KestaShell.HandlerRunner do
  @moduledoc false

  # Runs a KestaShell.Handler: subscribes to its instance and calls the
  # handler's callbacks for each message, one at a time, in the order the
  # shell sent them. It is a process apart from the one that owns the
  # socket, so a slow or failing handler delays only the handler's own
  # later events, and may itself call KestaShell.notify/3 and the like.

  use GenServer
  require Logger

  @doc false
  @spec start_link({GenServer.server(), {module(), term()}}) :: GenServer.on_start()
  def start_link({server, handler}), do: GenServer.start_link(__MODULE__, {server, handler})

  @impl true
  def init({server, handler}) do
    # terminate/2 tells the handler the connection is gone when the library
    # stops while the shell is connected.
    Process.flag(:trap_exit, true)
    :ok = KestaShell.subscribe(server: server)
    {:ok, %{server: server, handler: handler, connected: false}}
  end

  @impl true
  def handle_info({KestaShell, _name, {:event, name, payload}}, state) do
    call(state, :handle_event, [name, payload])
    {:noreply, state}
  end

  def handle_info({KestaShell, _name, connection}, state)
      when connection in [:connected, :disconnected] do
    call(state, :handle_connection, [connection])
    {:noreply, %{state | connected: connection == :connected}}
  end

  # Processes a handler linked to itself: they end it as they would had it
  # not trapped exits.
  def handle_info({:EXIT, _from, :normal}, state), do: {:noreply, state}
  def handle_info({:EXIT, _from, reason}, state), do: {:stop, reason, state}

  def handle_info(message, state) do
    Logger.warning(
      "#{inspect(state.server)}: the handler's process ignored an unexpected message " <>
        inspect(message, limit: 10)
    )

    {:noreply, state}
  end

  @impl true
  def terminate(_reason, state) do
    if state.connected, do: call(state, :handle_connection, [:disconnected])
    :ok
  end

  # The handler's argument is the application's and may hold anything: it
  # stays out of crash reports and :sys.get_status.
  def format_status(status) do
    Map.update(status, :state, nil, fn
      %{handler: {module, _arg}} = state -> %{state | handler: {module, :redacted}}
      other -> other
    end)
  end

  defp call(%{handler: {module, arg}} = state, callback, args) do
    if function_exported?(module, callback, length(args) + 1) do
      try do
        apply(module, callback, args ++ [arg])
      catch
        kind, error ->
          Logger.error(
            "#{inspect(state.server)}: #{inspect(module)}.#{callback} failed: " <>
              Exception.format(kind, error, __STACKTRACE__)
          )
      end
    end

    :ok
  end
end
