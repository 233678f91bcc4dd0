defmodule KestaShell.HandlerRunner do
  @moduledoc false

  # Runs a KestaShell.Handler: subscribes to its instance and calls the
  # handler's callbacks for each message, one at a time, in the order the
  # shell sent them. It is a process apart from the one that owns the
  # socket, so a slow or failing handler delays only the handler's own
  # later events, and may itself call KestaShell.notify/3 and the like.
  #
  # The instance is this process's default one: a handler's commands go
  # back where its events come from, and those that fail are logged (see
  # KestaShell.__put_handler__/2). Modules written for the earlier
  # callbacks, without the instance, are called with those.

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
    {module, _arg} = handler
    :ok = KestaShell.__put_handler__(server, module)
    :ok = KestaShell.subscribe(server, [])

    callbacks = %{
      event: pick(module, :handle_event, 4, 3),
      connection: pick(module, :handle_connection, 3, 2)
    }

    {:ok, %{server: server, handler: handler, callbacks: callbacks, connected: false}}
  end

  @impl true
  def handle_info({KestaShell, _name, {:event, name, payload}}, state) do
    call(state, :event, [name, payload], "the event #{inspect(name)}")
    {:noreply, state}
  end

  def handle_info({KestaShell, _name, connection}, state)
      when connection in [:connected, :disconnected] do
    call(state, :connection, [connection], inspect(connection))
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
    if state.connected, do: call(state, :connection, [:disconnected], ":disconnected")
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

  # The callback of the newer form (with the instance) when the module has
  # it, else the earlier one, else none.
  defp pick(module, name, arity, earlier) do
    cond do
      function_exported?(module, name, arity) -> {name, :with_instance}
      function_exported?(module, name, earlier) -> {name, :without_instance}
      true -> nil
    end
  end

  defp call(%{handler: {module, arg}} = state, which, args, what) do
    case Map.fetch!(state.callbacks, which) do
      nil -> :ok
      {name, :with_instance} -> run(state, module, name, args ++ [state.server, arg], what)
      {name, :without_instance} -> run(state, module, name, args ++ [arg], what)
    end

    :ok
  end

  defp run(state, module, name, args, what) do
    apply(module, name, args)
  catch
    kind, error ->
      # The arguments of a call that matched no clause are in the
      # stacktrace; the handler's argument must not reach the log.
      stacktrace = Enum.map(__STACKTRACE__, &without_arguments/1)

      Logger.error(
        "#{inspect(state.server)}: #{inspect(module)}.#{name} failed on #{what}: " <>
          Exception.format(kind, error, stacktrace)
      )
  end

  defp without_arguments({module, function, args, location}) when is_list(args),
    do: {module, function, length(args), location}

  defp without_arguments(frame), do: frame
end
