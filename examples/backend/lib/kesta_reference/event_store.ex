defmodule KestaReference.EventStore do
  @max_events 100

  @moduledoc """
  Keeps the events the shell sent over the channel (the last #{@max_events})
  and whether the shell is connected, and pushes each change to the pages
  that listen (`listen/1`).

  It learns of them as a subscriber of the channel (`KestaShell.subscribe/1`):
  the channel library sends it a message per event, in order, and goes on
  with its own work meanwhile. It also answers the demo tray's "Say hello"
  with a notification.
  """

  use GenServer
  require Logger

  @typedoc "One recorded event; `seq` counts up from 1 over the whole run."
  @type event :: %{seq: pos_integer(), name: String.t(), payload: term()}

  @type snapshot :: %{connected: boolean(), events: [event()]}

  @typedoc """
  What a listener receives: `{KestaReference.EventStore, {:event, event}}`
  or `{KestaReference.EventStore, {:channel, connected?}}`.
  """
  @type message :: {__MODULE__, {:event, event()} | {:channel, boolean()}}

  @doc """
  Starts the store. Options: `:name` (default `#{inspect(__MODULE__)}`) and
  `:shell`, the channel instance it subscribes to.
  """
  @spec start_link(keyword()) :: GenServer.on_start()
  def start_link(opts) do
    name = Keyword.get(opts, :name, __MODULE__)
    GenServer.start_link(__MODULE__, Keyword.get(opts, :shell, KestaShell), name: name)
  end

  @doc "The connected state and the kept events, oldest first."
  @spec snapshot(GenServer.server()) :: snapshot()
  def snapshot(store \\ __MODULE__), do: GenServer.call(store, :snapshot)

  @doc """
  Returns the snapshot and, from then on, sends the caller a `t:message/0`
  for each change, until it exits: nothing is missed between the two.
  """
  @spec listen(GenServer.server()) :: snapshot()
  def listen(store \\ __MODULE__), do: GenServer.call(store, {:listen, self()})

  @impl GenServer
  def init(shell) do
    :ok = KestaShell.subscribe(server: shell)
    # Asked after subscribing: a change after this answer comes as a message.
    connected = KestaShell.status(server: shell).connected
    {:ok, %{shell: shell, connected: connected, next_seq: 1, events: [], listeners: %{}}}
  end

  @impl GenServer
  def handle_call(:snapshot, _from, state) do
    {:reply, snapshot_of(state), state}
  end

  def handle_call({:listen, pid}, _from, state) do
    listeners =
      if Map.has_key?(state.listeners, pid),
        do: state.listeners,
        else: Map.put(state.listeners, pid, Process.monitor(pid))

    {:reply, snapshot_of(state), %{state | listeners: listeners}}
  end

  @impl GenServer
  def handle_info({KestaShell, _shell, {:event, name, payload}}, state) do
    # One line per event, whatever the name holds.
    KestaReference.Output.say(
      "[backend] event from the shell: #{String.replace(name, ["\r", "\n"], " ")}"
    )

    react(name, payload, state.shell)
    event = %{seq: state.next_seq, name: name, payload: payload}
    tell(state, {:event, event})
    # Newest first here; Enum.take keeps the list at its bound.
    events = Enum.take([event | state.events], @max_events)
    {:noreply, %{state | next_seq: state.next_seq + 1, events: events}}
  end

  def handle_info({KestaShell, _shell, connection}, state)
      when connection in [:connected, :disconnected] do
    connected = connection == :connected

    if connected != state.connected do
      KestaReference.Output.say(
        if connected,
          do: "[backend] shell connected to the channel",
          else: "[backend] shell left the channel"
      )

      tell(state, {:channel, connected})
    end

    {:noreply, %{state | connected: connected}}
  end

  def handle_info({:DOWN, ref, :process, pid, _reason}, state) do
    case Map.fetch(state.listeners, pid) do
      {:ok, ^ref} -> {:noreply, %{state | listeners: Map.delete(state.listeners, pid)}}
      _ -> {:noreply, state}
    end
  end

  def handle_info(message, state) do
    Logger.warning("event store: ignored an unexpected message #{inspect(message, limit: 10)}")
    {:noreply, state}
  end

  defp snapshot_of(state) do
    %{connected: state.connected, events: Enum.reverse(state.events)}
  end

  defp tell(state, change) do
    for {pid, _ref} <- state.listeners, do: send(pid, {__MODULE__, change})
    :ok
  end

  # The demo tray's "Say hello" answers with a notification; every other
  # event is only recorded. The store may send commands itself: the channel
  # library does not wait for it.
  defp react("tray_menu_click", %{"id" => "hello"}, shell) do
    KestaShell.notify("Kesta", "Hello from the tray", server: shell)
  end

  defp react(_name, _payload, _shell), do: :ok
end
