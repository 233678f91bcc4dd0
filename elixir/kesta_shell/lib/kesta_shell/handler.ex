defmodule KestaShell.Handler do
  @moduledoc """
  A module that receives what the shell sends: its events, and the coming
  and going of its connection. An alternative to `KestaShell.subscribe/1`
  for code that needs no process of its own.

      defmodule MyApp.ShellHandler do
        @behaviour KestaShell.Handler

        @impl true
        def handle_event("tray_menu_click", %{"id" => "hello"}, _arg) do
          KestaShell.notify("Hello", "from the tray")
        end

        def handle_event(name, payload, recorder), do: send(recorder, {:shell_event, name, payload})

        @impl true
        def handle_connection(state, recorder), do: send(recorder, {:shell, state})
      end

      # in the supervision tree
      {KestaShell, handler: {MyApp.ShellHandler, MyApp.Recorder}}

  `handler: Module` is the same as `handler: {Module, []}`; the argument is
  passed as the last parameter of each callback. It is kept out of crash
  reports and `:sys.get_status/1`.

  The callbacks run one at a time, in the order the shell sent the events,
  in a process of their own under the library's supervisor, not in the
  process that owns the socket. A slow callback delays only the events
  behind it: heartbeats are still counted, and commands still go out. A
  callback may call `KestaShell.notify/3`, `KestaShell.set_tray/2` and
  `KestaShell.send_command/3`.

  A callback that raises, throws or exits is logged; the event is dropped
  and the next one is handled. Return values are ignored.
  """

  @doc """
  Called for every event: `name` is the event's name ("menu_click",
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
