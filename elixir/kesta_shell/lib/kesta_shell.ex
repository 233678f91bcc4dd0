defmodule KestaShell do
  @moduledoc """
  The backend's end of the channel to the Kesta desktop shell.

  The shell is a native program that starts your Elixir release and talks
  to it over a Unix socket. `KestaShell` listens on that socket, passes the
  shell's events (menu and tray clicks, errors) to your processes, sends
  commands (notifications, the tray) to the shell, and, when the shell
  started the VM, stops the VM once the shell is gone.

      children = [
        {KestaShell, handler: MyApp.ShellHandler},
        # ... the rest of the application
      ]

      Supervisor.start_link(children, strategy: :one_for_one)

  Then, from any process:

      :ok = KestaShell.subscribe(events: [:menu_click])
      # receive {KestaShell, KestaShell, {:event, "menu_click", %{"id" => "about"}}}

      KestaShell.notify("Saved", "Your file is safe.")
      KestaShell.set_tray(%{tooltip: "Kesta", items: [%{id: "hello", label: "Say hello"}]})

  ## Instances

  Every function takes the instance first, as `Registry` and
  `Phoenix.PubSub` take theirs: the `:name` it was started with (or its
  server's pid). Without one it goes to the default instance: in a
  handler's process (see `KestaShell.Handler`) the instance whose event the
  handler is handling, so that a handler's commands go back where its event
  came from; in any other process the instance named `KestaShell`.

      {KestaShell, name: MyApp.Shell}
      KestaShell.notify(MyApp.Shell, "Saved", "Your file is safe.")

  The earlier form, the instance as the option `server:` after the other
  arguments (`KestaShell.notify("Saved", "...", server: MyApp.Shell)`),
  still works.

  ## Receiving events

  Two ways, which can be combined:

    * `subscribe/2` from any process; it then receives each event it asked
      for and each change of the connection as a message (see
      `t:message/0`), in the order the shell sent them, until it calls
      `unsubscribe/1` or exits.
    * A module that uses `KestaShell.Handler`, given as `:handler`; its
      callbacks run in a process of their own, under the library's
      supervisor, and are told which instance delivered each event.

  Either way your code never runs in the process that owns the socket: a
  slow or crashing subscriber or handler delays neither heartbeats nor
  commands, and may itself call `notify/3` and the other functions here.
  Only events that arrive after a process subscribed reach it; heartbeats
  are counted (see `status/1`) but not passed on.

  One click on a tray item arrives as two events, `"menu_click"` and then
  `"tray_menu_click"` (see `set_tray/2`): answer tray items on
  `"tray_menu_click"` alone.

  ## Sending commands

  A command is written as one whole line by a writer process of the
  instance's, so a shell that stops reading never holds up the reading of
  heartbeats or `status/1`. `send_command/3` returns `:ok` once the line has
  been written to the socket, or one of:

    * `{:error, :not_connected}` - no shell is connected (nothing is queued);
    * `{:error, :queue_full}` - `:max_queued_commands` commands already wait
      to be written: the shell is not reading;
    * `{:error, :timeout}` - the command could not be written within
      `:send_timeout` of being queued, or its write took longer than that;
      the connection is then closed and the shell connects again;
    * `{:error, :closed}` - the connection ended before the command was
      written;
    * `{:error, {:invalid_payload, reason}}` - the payload cannot be
      encoded as JSON; nothing is sent.

  A caller waits at most about twice `:send_timeout`.

  ## The watchdog

  The shell sets `KESTA_SHELL_PID` to its own process id when it starts the
  backend, and the launcher execs all the way down to the VM, so the VM's
  parent is the shell. The watchdog arms only when that variable is set and
  names the VM's parent process (read from `/proc`; when `/proc` cannot be
  read the variable is taken on trust). The variable is read once, when the
  first instance starts, and removed from the VM's environment then, so
  that programs the VM starts never inherit it. `started_by_shell?/0` tells
  the decision.

  Armed, it watches two signs that the shell is gone: end of file on the
  VM's standard input (the shell holds it open and never writes to it), and
  heartbeats (after the first one, none for `:heartbeat_timeout` ms). Then
  it logs an error saying which, and stops the system with status 1 (or
  calls `:on_shell_gone`).

  Not armed (`mix test`, `iex -S mix`, `mix run`, a release run by hand),
  nothing stops the VM, whatever its standard input is.

  ## The channel's privacy

  The default socket is `desktop_heartbeat_kesta.sock` in `System.tmp_dir!/0`,
  where the shell connects: for each run the shell makes a private folder
  (mode 0700) and passes it as `TMPDIR`. Before listening, the library
  checks that the socket's folder belongs to the VM's user and is closed to
  the group and to others. In a shared folder such as `/tmp` nothing
  listens: the instance starts and stays idle, `status/1` says why
  (`not_listening`), commands return `{:error, :not_connected}`, and the
  log says so once (as an error when the shell started the VM).

  A socket file already at the path is probed: if something accepts, start
  fails with `{:already_listening, path}` and the file is left alone; a stale
  file is replaced. Each connecting peer must run as the VM's user
  (`SO_PEERCRED`); others are refused and logged.

  ## Processes

  `start_link/1` starts a supervisor (strategy `:rest_for_one`) with the
  process that owns the socket (registered under `:name`), the writer, the
  handler's process (with `:handler`), the acceptor, and, when the watchdog
  is armed, the reader of standard input. Put `{KestaShell, opts}` in your
  own supervision tree; several instances may run side by side under
  different names and socket paths.
  """

  alias KestaShell.{Options, Origin, Protocol}
  require Logger

  @typedoc """
  An instance of the library: the `:name` it was started with (`KestaShell`
  unless given), or the pid of its server.
  """
  @type instance :: GenServer.server()

  @typedoc "Why the watchdog concluded the shell is gone."
  @type shell_gone_reason :: :heartbeat_timeout | :stdin_closed

  @typedoc """
  What a subscriber receives: `{KestaShell, instance, what}`, where
  `instance` is the instance's `:name` and `what` is `{:event, name, payload}` (an event
  from the shell, its payload decoded from JSON with string keys and `nil`
  for `null`), `:connected` or `:disconnected`.
  """
  @type message ::
          {KestaShell, GenServer.name(),
           {:event, String.t(), term()} | :connected | :disconnected}

  @typedoc "What sending a command can return."
  @type send_result ::
          :ok
          | {:error, :not_connected | :queue_full | :timeout | :closed}
          | {:error, {:invalid_payload, term()}}

  @typedoc """
  The state of the channel, from `status/1`:

    * `connected` - whether the shell is connected now;
    * `listening` - whether the socket is open; when not, `not_listening`
      says why (`{:folder_not_private, folder, detail}`), else it is `nil`;
    * `heartbeats` - heartbeats read since start;
    * `last_heartbeat_ms_ago` - milliseconds since the last one (`nil`
      before the first);
    * `socket_path` - where it listens (or would);
    * `watchdog` - whether the watchdog is armed;
    * `queued_commands` - commands waiting to be written.
  """
  @type status :: %{
          connected: boolean(),
          listening: boolean(),
          not_listening: nil | {:folder_not_private, Path.t(), String.t()},
          heartbeats: non_neg_integer(),
          last_heartbeat_ms_ago: non_neg_integer() | nil,
          socket_path: Path.t(),
          watchdog: boolean(),
          queued_commands: non_neg_integer()
        }

  @doc """
  Returns the child spec for `{KestaShell, opts}`; its id includes the name,
  so several instances can share a supervisor. Raises `ArgumentError` on bad
  options. See `start_link/1` for the options.
  """
  @spec child_spec(keyword()) :: Supervisor.child_spec()
  def child_spec(opts) do
    config = Options.validate!(opts)

    %{
      id: {__MODULE__, config.name},
      start: {__MODULE__, :start_link, [opts]},
      type: :supervisor
    }
  end

  @doc """
  Starts the library's processes under a new supervisor, linked to the
  caller, and opens the socket before returning.

  Options (an unknown option or a bad value raises `ArgumentError`):

    * `:name` - name the instance is registered under, to pass as the first
      argument of the other functions: an atom, `{:global, term}` or
      `{:via, module, term}`. Default `KestaShell`.
    * `:handler` - a module that uses `KestaShell.Handler`, or
      `{module, arg}`. Default none.
    * `:socket_path` - where to listen. Default
      `Path.join(System.tmp_dir!(), "desktop_heartbeat_kesta.sock")`, computed
      at start: the path the shell connects to. Its folder must be private
      to the VM's user (see "The channel's privacy" above).
    * `:max_line_bytes` - longest line accepted from the shell, terminator
      excluded. A longer line is dropped whole, with one warning, and the
      lines after it are read normally. Default 1_048_576.
    * `:watchdog` - `:auto` (default) arms the watchdog only when the shell
      started the VM (see `started_by_shell?/0`); `false` never; `true`
      always, for a launcher of your own that plays the shell's part.
    * `:heartbeat_timeout` - once heartbeats have begun, how many
      milliseconds without one (connected or not) mean the shell is gone.
      Default 3000.
    * `:watch_stdin` - whether, with the watchdog armed, end of file on
      standard input means the shell is gone. Default `true`.
    * `:on_shell_gone` - a function of one argument called, at most once per
      start, with `t:shell_gone_reason/0`, after a log line saying why.
      Default: log an error and stop the system with status 1, as
      `KestaShell.Release.stop_system/1` does.
    * `:send_timeout` - milliseconds a command may wait to be written, and
      a single write may take, before it fails with `{:error, :timeout}`.
      Default 5000.
    * `:max_queued_commands` - how many commands may wait to be written;
      more get `{:error, :queue_full}`. Default 100.

  Returns `{:error, reason}` when the socket cannot be opened, for example
  `{:already_listening, path}` when another process listens there.
  """
  @spec start_link(keyword()) :: Supervisor.on_start()
  def start_link(opts \\ []) do
    config = Options.validate!(opts)

    armed =
      case config.watchdog do
        :auto -> Origin.started_by_shell?()
        explicit -> explicit
      end

    handler =
      if config.handler,
        do: [{KestaShell.HandlerRunner, {config.name, config.handler}}],
        else: []

    stdin =
      if armed and config.watch_stdin,
        do: [{KestaShell.StdinWatcher, config.name}],
        else: []

    children =
      [{KestaShell.Server, {config, armed}}, {KestaShell.Writer, config.name}] ++
        handler ++ [{KestaShell.Acceptor, config.name}] ++ stdin

    Supervisor.start_link(children, strategy: :rest_for_one)
  end

  @doc """
  Whether the Kesta shell started this VM: `KESTA_SHELL_PID` was set and
  names the VM's parent process. Decided once, when first asked (the first
  instance's start asks), after which the variable is no longer in the VM's
  environment.

      KestaShell.started_by_shell?()
      #=> false   # under mix test, iex -S mix, or run by hand
  """
  @spec started_by_shell?() :: boolean()
  def started_by_shell?, do: Origin.started_by_shell?()

  @doc """
  Subscribes the calling process to `instance`'s messages (see
  `t:message/0`), as `Registry.register/3` and `Phoenix.PubSub.subscribe/3`
  do for theirs. The subscription ends with `unsubscribe/1` or when the
  process exits. Subscribing again replaces the options of the earlier
  subscription: a process has at most one per instance, and never receives
  a message twice.

  Options:

    * `:events` - the names of the events to receive, as strings or atoms
      (`[:tray_menu_click]`), or `:all` (the default). Other events are not
      sent to this process.
    * `:connection` - whether to receive `:connected` and `:disconnected`.
      Default `true`.

  With no instance, or only options, it subscribes to the default instance
  (see "Instances" above).

      :ok = KestaShell.subscribe(MyApp.Shell, events: [:tray_menu_click], connection: false)

      receive do
        {KestaShell, MyApp.Shell, {:event, "tray_menu_click", %{"id" => id}}} -> id
      end

  `subscribe(server: instance)`, the earlier form, still works.
  """
  @spec subscribe() :: :ok
  @spec subscribe(instance() | keyword()) :: :ok
  @spec subscribe(instance(), keyword()) :: :ok
  def subscribe(instance \\ default_instance(), opts \\ [])

  # Options alone: for the default instance, or the earlier form's server:.
  def subscribe(opts, []) when is_list(opts) do
    {server, opts} =
      if Keyword.keyword?(opts),
        do: Keyword.pop_lazy(opts, :server, &default_instance/0),
        else: {default_instance(), opts}

    subscribe(server, opts)
  end

  def subscribe(instance, opts) do
    server = instance!(instance)
    GenServer.call(server, {:subscribe, self(), subscription!(opts)})
  end

  @doc """
  Ends the calling process's subscription to `instance` (by default the
  default instance), if any. Messages already sent to it stay in its
  mailbox.

      :ok = KestaShell.unsubscribe(MyApp.Shell)
  """
  @spec unsubscribe(instance() | keyword()) :: :ok
  def unsubscribe(instance \\ default_instance())
  def unsubscribe(opts) when is_list(opts), do: unsubscribe(server!(opts))
  def unsubscribe(instance), do: GenServer.call(instance!(instance), {:unsubscribe, self()})

  @doc """
  Shows a desktop notification through the shell. Returns as
  `send_command/3` does.

      KestaShell.notify("Export done", "report.pdf is ready")
      KestaShell.notify(MyApp.Shell, "Export done", "report.pdf is ready")

  `notify(title, body, server: instance)`, the earlier form, still works.
  """
  @spec notify(String.t(), String.t()) :: send_result()
  @spec notify(instance(), String.t(), String.t()) :: send_result()
  @spec notify(String.t(), String.t(), keyword()) :: send_result()
  def notify(instance \\ default_instance(), title, body)

  def notify(title, body, opts) when is_binary(title) and is_binary(body) and is_list(opts) do
    notify(server!(opts), title, body)
  end

  def notify(instance, title, body) when is_binary(title) and is_binary(body) do
    send_command(instance, "notify", %{"title" => title, "body" => body})
  end

  @doc """
  Sets the tray icon's tooltip and menu; `payload` is sent as is. Returns as
  `send_command/3` does.

      KestaShell.set_tray(%{tooltip: "Kesta", items: [%{id: "hello", label: "Say hello"}]})

  Each click on an item comes back as two events, `"menu_click"` and then
  `"tray_menu_click"`, both with the item's `"id"`: the shell reports every
  menu selection, its tray's included, as `"menu_click"`, and the tray
  reports its own as well. Answer a tray item on `"tray_menu_click"` only.
  An item whose id contains `"quit"` quits the application instead, and
  sends neither.

  `set_tray(payload, server: instance)`, the earlier form, still works.
  """
  @spec set_tray(term()) :: send_result()
  @spec set_tray(instance(), term()) :: send_result()
  @spec set_tray(map(), keyword()) :: send_result()
  def set_tray(instance \\ default_instance(), payload)

  def set_tray(payload, opts) when is_map(payload) and is_list(opts) do
    set_tray(server!(opts), payload)
  end

  def set_tray(instance, payload), do: send_command(instance, "set_tray", payload)

  @doc """
  Sends any command to the shell, as the line
  `{"name":...,"payload":...,"type":"command"}`. The shell answers a command
  it does not know with an "error" event.

  The payload may hold maps (not structs) with string or atom keys, lists,
  strings, numbers, booleans, `nil` (sent as `null`) and other atoms (sent
  as strings); keys are sent sorted. See "Sending commands" above for what
  it returns. In a handler's process a command that fails is also logged,
  as a warning with the command's name and the reason.

      KestaShell.send_command(MyApp.Shell, "notify", %{title: "Hi", body: "there"})
      #=> :ok

  `send_command(name, payload)` sends to the default instance;
  `send_command(name, payload, server: instance)`, the earlier form, still
  works.
  """
  @spec send_command(String.t(), term()) :: send_result()
  @spec send_command(instance(), String.t(), term()) :: send_result()
  @spec send_command(String.t(), term(), keyword()) :: send_result()
  def send_command(instance \\ default_instance(), name, payload)

  def send_command(name, payload, opts) when is_binary(name) and is_list(opts) do
    send_command(server!(opts), name, payload)
  end

  def send_command(instance, name, payload) when is_binary(name) do
    server = instance!(instance)

    # Encoded in the caller, so a big or bad payload costs the server
    # nothing. The server always answers: at once, or once the writer has
    # written the line or given up on it, which the send timeout bounds.
    result =
      case Protocol.encode_command(name, payload) do
        {:ok, line} -> GenServer.call(server, {:send, line}, :infinity)
        {:error, reason} -> {:error, {:invalid_payload, reason}}
      end

    if result != :ok, do: note_failure(server, name, result)
    result
  end

  @doc """
  Returns the state of `instance`'s channel (see `t:status/0`), by default
  the default instance's. It answers at once, whatever the shell is doing.

      KestaShell.status(MyApp.Shell)
      #=> %{connected: true, listening: true, heartbeats: 1234, ...}
  """
  @spec status(instance() | keyword()) :: status()
  def status(instance \\ default_instance())
  def status(opts) when is_list(opts), do: status(server!(opts))
  def status(instance), do: GenServer.call(instance!(instance), :status)

  # A handler's process runs its callbacks with its own instance as the
  # default, so that what a handler sends goes back where its event came
  # from. Nothing else is kept per process.
  @handler_key {__MODULE__, :handler}

  @doc false
  @spec __put_handler__(GenServer.name(), module()) :: :ok
  def __put_handler__(instance, module) do
    Process.put(@handler_key, {instance, module})
    :ok
  end

  defp default_instance do
    case Process.get(@handler_key) do
      {instance, _module} -> instance
      nil -> __MODULE__
    end
  end

  # The handler's callbacks' results are not looked at: a command of theirs
  # that fails would go unseen.
  defp note_failure(server, name, {:error, reason}) do
    case Process.get(@handler_key) do
      {_instance, module} ->
        Logger.warning(
          "#{inspect(server)}: the command #{inspect(name)} sent by #{inspect(module)} " <>
            "failed (#{inspect(reason, limit: 10)})"
        )

      nil ->
        :ok
    end
  end

  defp instance!(name) when is_atom(name) and name not in [nil, true, false], do: name
  defp instance!(pid) when is_pid(pid), do: pid
  defp instance!({:global, _} = name), do: name
  defp instance!({:via, module, _} = name) when is_atom(module), do: name

  defp instance!(other) do
    raise ArgumentError,
          "expected a KestaShell instance (the :name it was started with, or its pid), " <>
            "got: #{inspect(other)}"
  end

  # The earlier form of every function: the instance as the :server option.
  defp server!(opts) do
    case Keyword.split(opts, [:server]) do
      {found, []} ->
        Keyword.get_lazy(found, :server, &default_instance/0)

      {_, other} ->
        raise ArgumentError,
              "unknown option(s) #{inspect(Keyword.keys(other))}; the only option is :server " <>
                "(or pass the instance first)"
    end
  end

  defp subscription!(opts) do
    unless Keyword.keyword?(opts) do
      raise ArgumentError, "subscribe/2 expects a keyword list of options, got: #{inspect(opts)}"
    end

    case Keyword.keys(opts) -- [:events, :connection] do
      [] ->
        :ok

      unknown ->
        raise ArgumentError,
              "unknown subscribe/2 option(s) #{inspect(Enum.uniq(unknown))}; " <>
                "known options are [:events, :connection]"
    end

    events =
      case Keyword.get(opts, :events, :all) do
        :all ->
          :all

        names when is_list(names) ->
          if Enum.all?(names, &event_name?/1) do
            MapSet.new(names, &to_string/1)
          else
            bad_subscription!(:events, names)
          end

        other ->
          bad_subscription!(:events, other)
      end

    case Keyword.get(opts, :connection, true) do
      connection when is_boolean(connection) -> {events, connection}
      other -> bad_subscription!(:connection, other)
    end
  end

  defp event_name?(name) when is_binary(name), do: true
  defp event_name?(name) when is_atom(name), do: name not in [nil, true, false]
  defp event_name?(_), do: false

  defp bad_subscription!(:events, value) do
    raise ArgumentError,
          "invalid value for subscribe/2 option :events: expected :all or a list of event " <>
            "names (strings or atoms), got: #{inspect(value)}"
  end

  defp bad_subscription!(:connection, value) do
    raise ArgumentError,
          "invalid value for subscribe/2 option :connection: expected a boolean, " <>
            "got: #{inspect(value)}"
  end
end
