defmodule KestaReference.EventStore do
  @max_events 100

  @moduledoc """
  Keeps the events the shell sent over the channel (the last #{@max_events})
  and whether the shell is connected, for the page to show.

  It is also the channel's handler: the library calls the handler in its own
  process and needs it back at once, so each callback only casts to the store.
  """

  use GenServer

  @behaviour KestaShell.Handler

  @typedoc "One recorded event; `seq` counts up from 1 over the whole run."
  @type event :: %{seq: pos_integer(), name: String.t(), payload: term()}

  @type snapshot :: %{connected: boolean(), events: [event()]}

  @doc """
  Starts the store. Options: `:name` (default `#{inspect(__MODULE__)}`) and
  `:shell`, the channel instance used to answer the demo tray's "hello".
  """
  @spec start_link(keyword()) :: GenServer.on_start()
  def start_link(opts) do
    name = Keyword.get(opts, :name, __MODULE__)
    GenServer.start_link(__MODULE__, Keyword.get(opts, :shell, KestaShell), name: name)
  end

  @doc "The connected state and the kept events, oldest first."
  @spec snapshot(GenServer.server()) :: snapshot()
  def snapshot(store \\ __MODULE__), do: GenServer.call(store, :snapshot)

  @impl KestaShell.Handler
  def handle_event(name, payload, store) do
    GenServer.cast(store, {:event, name, payload})
  end

  @impl KestaShell.Handler
  def handle_connection(state, store) when state in [:connected, :disconnected] do
    GenServer.cast(store, {:connection, state})
  end

  @impl GenServer
  def init(shell) do
    {:ok, %{shell: shell, connected: false, next_seq: 1, events: []}}
  end

  @impl GenServer
  def handle_call(:snapshot, _from, state) do
    {:reply, %{connected: state.connected, events: Enum.reverse(state.events)}, state}
  end

  @impl GenServer
  def handle_cast({:connection, connected}, state) do
    connected = connected == :connected

    if connected != state.connected do
      KestaReference.Shutdown.say(
        if connected,
          do: "[backend] shell connected to the channel",
          else: "[backend] shell left the channel"
      )
    end

    {:noreply, %{state | connected: connected}}
  end

  def handle_cast({:event, name, payload}, state) do
    # One line per event, whatever the name holds.
    KestaReference.Shutdown.say(
      "[backend] event from the shell: #{String.replace(name, ["\r", "\n"], " ")}"
    )

    react(name, payload, state.shell)
    event = %{seq: state.next_seq, name: name, payload: payload}
    # Newest first here; Enum.take keeps the list at its bound.
    events = Enum.take([event | state.events], @max_events)
    {:noreply, %{state | next_seq: state.next_seq + 1, events: events}}
  end

  # The demo tray's "Say hello" answers with a notification; every other
  # event is only recorded.
  defp react("tray_menu_click", %{"id" => "hello"}, shell) do
    KestaShell.notify("Kesta", "Hello from the tray", server: shell)
  end

  defp react(_name, _payload, _shell), do: :ok
end
