defmodule KestaShell.Handler do
  @moduledoc """
  Receives what the shell sends: events, and the coming and going of its
  connection.

      defmodule MyApp.ShellHandler do
        @behaviour KestaShell.Handler

        @impl true
        def handle_event("tray_menu_click", %{"id" => "quit"}, _arg), do: System.stop(0)
        def handle_event(name, payload, _arg), do: MyApp.Events.dispatch(name, payload)

        @impl true
        def handle_connection(state, _arg), do: MyApp.Events.shell(state)
      end

      # in the supervision tree
      {KestaShell, handler: MyApp.ShellHandler}
      # or, passing an argument as the last parameter of each callback
      {KestaShell, handler: {MyApp.ShellHandler, :some_arg}}

  A bare module is the same as `{module, []}`.

  Callbacks run one at a time, in the order the shell sent the events, inside
  the library's process, the same one that reads heartbeats and writes
  commands. They must return quickly: hand anything slow to a process of your
  own (a `GenServer.cast/2` or `send/2`). A callback that blocks delays
  everything behind it, heartbeats included, and a long stall may let the
  watchdog conclude the shell is gone. Functions of `KestaShell` such as
  `KestaShell.notify/3` call that same process, so from a callback they fail
  (the call exits with `:calling_self`, logged as a failed callback): call
  them from another process.

  A callback that raises, throws or exits is logged; the event is dropped and
  reading goes on. Return values are ignored.
  """

  @doc """
  Called for every event line: `name` is the event's name ("menu_click",
  "tray_menu_click", "error", ...), `payload` its decoded payload (JSON
  objects as maps with string keys, `null` as `nil`; `nil` when absent), and
  `arg` the argument given with the handler.
  """
  @callback handle_event(name :: String.t(), payload :: term(), arg :: term()) :: any()

  @doc """
  Called with `:connected` when the shell connects and `:disconnected` when
  that connection ends (including when the library stops while connected).
  """
  @callback handle_connection(state :: :connected | :disconnected, arg :: term()) :: any()

  @optional_callbacks handle_connection: 2
end
