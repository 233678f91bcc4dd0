defmodule KestaShell.Handler do
  @moduledoc """
  A module that receives what the shell sends: its events, and the coming
  and going of its connection. An alternative to `KestaShell.subscribe/2`
  for code that needs no process of its own.

      defmodule MyApp.ShellHandler do
        use KestaShell.Handler

        # A click on a tray item is two events, "menu_click" and then
        # "tray_menu_click": the tray's items are answered on the second.
        @impl true
        def handle_event("tray_menu_click", %{"id" => "hello"}, _instance, _arg) do
          KestaShell.notify("Hello", "from the tray")
        end

        def handle_event("menu_click", %{"id" => "about"}, instance, _arg) do
          KestaShell.notify(instance, "About", "My app, version 1")
        end

        def handle_event(_name, _payload, _instance, _arg), do: :ok
      end

      # in the supervision tree
      {KestaShell, handler: MyApp.ShellHandler}

  `use KestaShell.Handler` declares the behaviour and defines both
  callbacks to do nothing; define the ones you need. A module that defines
  `handle_event/4` clauses for some events needs a last clause for the
  rest, as above: an event that no clause matches is a failure of the
  handler, and logged as one.

  `handler: Module` is the same as `handler: {Module, []}`; the argument is
  passed as the last parameter of each callback. It is kept out of crash
  reports, the handler's log lines and `:sys.get_status/1`.

  ## Where callbacks run, and where their commands go

  The callbacks run one at a time, in the order the shell sent the events,
  in a process of their own under the library's supervisor, not in the
  process that owns the socket. A slow callback delays only the events
  behind it: heartbeats are still counted, and commands still go out.

  A callback is told which instance delivered the event (`instance`, the
  instance's `:name`), and in its process that instance is the default one:
  `KestaShell.notify/2` and the other functions called without an instance
  go to it, whatever name it runs under. A process the callback starts
  (a `Task`, say) has no such default: give it `instance`.

  A callback's return value is ignored. A command it sends that fails is
  logged, as a warning naming the command and the reason, as well as
  returned; a callback that raises, throws or exits is logged as an error,
  the event is dropped and the next one is handled.

  ## Modules written for the earlier callbacks

  A module that declares `@behaviour KestaShell.Handler` and defines
  `handle_event/3` (`name, payload, arg`) and `handle_connection/2`
  (`state, arg`), without `use`, still works: those are called when the
  four- and three-argument callbacks are not defined. Such a module is not
  told the instance, but its commands go to it all the same. A module that
  uses `KestaShell.Handler` and defines one of them gets a compile-time
  warning, because it would never be called.
  """

  @typedoc "The state of the connection that `handle_connection/3` is told of."
  @type connection :: :connected | :disconnected

  @doc """
  Called for every event: `name` is the event's name ("menu_click",
  "tray_menu_click", "error", ...), `payload` its decoded payload (JSON
  objects as maps with string keys, `null` as `nil`; `nil` when absent),
  `instance` the name of the instance that delivered it, and `arg` the
  argument given with the handler.
  """
  @callback handle_event(
              name :: String.t(),
              payload :: term(),
              instance :: GenServer.name(),
              arg :: term()
            ) :: any()

  @doc """
  Called with `:connected` when the shell connects and `:disconnected` when
  that connection ends (including when the library stops while connected).
  """
  @callback handle_connection(state :: connection(), instance :: GenServer.name(), arg :: term()) ::
              any()

  @doc deprecated: "Use KestaShell.Handler and define handle_event/4"
  @doc "The earlier form of `c:handle_event/4`, without the instance."
  @callback handle_event(name :: String.t(), payload :: term(), arg :: term()) :: any()

  @doc deprecated: "Use KestaShell.Handler and define handle_connection/3"
  @doc "The earlier form of `c:handle_connection/3`, without the instance."
  @callback handle_connection(state :: connection(), arg :: term()) :: any()

  @optional_callbacks handle_event: 4, handle_connection: 3, handle_event: 3, handle_connection: 2

  @doc false
  defmacro __using__(opts) do
    if opts != [] do
      raise ArgumentError, "use KestaShell.Handler takes no options, got: #{inspect(opts)}"
    end

    quote do
      @behaviour KestaShell.Handler
      @before_compile KestaShell.Handler

      @doc false
      def handle_event(_name, _payload, _instance, _arg), do: :ok

      @doc false
      def handle_connection(_state, _instance, _arg), do: :ok

      defoverridable handle_event: 4, handle_connection: 3
    end
  end

  @doc false
  defmacro __before_compile__(env) do
    for {name, old, new} <- [{:handle_event, 3, 4}, {:handle_connection, 2, 3}],
        Module.defines?(env.module, {name, old}, :def) do
      IO.warn(
        "#{inspect(env.module)}.#{name}/#{old} is never called: a module that uses " <>
          "KestaShell.Handler receives #{name}/#{new}, with the instance before the argument",
        Macro.Env.stacktrace(env)
      )
    end

    :ok
  end
end
