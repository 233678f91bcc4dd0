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

      :ok = KestaShell.subscribe()
      # receive {KestaShell, KestaShell, {:event, "menu_click", %{"id" => "about"}}}

      KestaShell.notify("Saved", "Your file is safe.")
      KestaShell.set_tray(%{tooltip: "Kesta", items: [%{id: "quit", label: "Quit Kesta"}]})

  ## Receiving events

  Two ways, which can be combined:

    * `subscribe/1` from any process; it then receives each event and each
      change of the connection as a message (see `t:message/0`), in the
      order the shell sent them, until it calls `unsubscribe/1` or exits.
    * A `KestaShell.Handler` module given as `:handler`; its callbacks run
      in a process of their own, under the library's supervisor.

  Either way your code never runs in the process that owns the socket: a
  slow or crashing subscriber or handler delays neither heartbeats nor
  commands, and may itself call `notify/3` and the other functions here.
  Only events that arrive after a process subscribed reach it; heartbeats
  are counted (see `status/1`) but not passed on.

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

  @typedoc "Why the watchdog concluded the shell is gone."
  @type shell_gone_reason :: :heartbeat_timeout | :stdin_closed

  @typedoc """
  What a subscriber receives: `{KestaShell, server, what}`, where `server` is
  the instance's `:name` and `what` is `{:event, name, payload}` (an event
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

    * `:name` - name the instance is registered under, to pass as `server:`
      to the other functions. Default `KestaShell`.
    * `:handler` - a module implementing `KestaShell.Handler`, or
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
  Subscribes the calling process to the instance's messages (see
  `t:message/0`); subscribing twice is the same as once. The subscription
  ends with `unsubscribe/1` or when the process exits.

  Options: `:server` (default `KestaShell`).

      :ok = KestaShell.subscribe()

      receive do
        {KestaShell, _server, {:event, "tray_menu_click", %{"id" => id}}} -> id
      end
  """
  @spec subscribe(keyword()) :: :ok
  def subscribe(opts \\ []), do: GenServer.call(server!(opts), {:subscribe, self()})

  @doc """
  Ends the calling process's subscription, if any. Messages already sent to
  it stay in its mailbox.

  Options: `:server` (default `KestaShell`).
  """
  @spec unsubscribe(keyword()) :: :ok
  def unsubscribe(opts \\ []), do: GenServer.call(server!(opts), {:unsubscribe, self()})

  @doc """
  Shows a desktop notification through the shell. Returns as
  `send_command/3` does.

  Options: `:server` (default `KestaShell`).

      KestaShell.notify("Export done", "report.pdf is ready")
  """
  @spec notify(String.t(), String.t(), keyword()) :: send_result()
  def notify(title, body, opts \\ []) do
    send_command("notify", %{"title" => title, "body" => body}, opts)
  end

  @doc """
  Sets the tray icon's tooltip and menu; `payload` is sent as is. Clicks
  come back as "tray_menu_click" events with the item's id. Returns as
  `send_command/3` does.

  Options: `:server` (default `KestaShell`).

      KestaShell.set_tray(%{tooltip: "Kesta", items: [%{id: "quit", label: "Quit Kesta"}]})
  """
  @spec set_tray(term(), keyword()) :: send_result()
  def set_tray(payload, opts \\ []), do: send_command("set_tray", payload, opts)

  @doc """
  Sends any command to the shell, as the line
  `{"name":...,"payload":...,"type":"command"}`. The shell answers a command
  it does not know with an "error" event.

  The payload may hold maps (not structs) with string or atom keys, lists,
  strings, numbers, booleans, `nil` (sent as `null`) and other atoms (sent
  as strings); keys are sent sorted. See "Sending commands" above for what
  it returns.

  Options: `:server` (default `KestaShell`).

      KestaShell.send_command("notify", %{title: "Hi", body: "there"})
      #=> :ok
  """
  @spec send_command(String.t(), term(), keyword()) :: send_result()
  def send_command(name, payload, opts \\ []) when is_binary(name) do
    server = server!(opts)

    # Encoded in the caller, so a big or bad payload costs the server
    # nothing. The server always answers: at once, or once the writer has
    # written the line or given up on it, which the send timeout bounds.
    case Protocol.encode_command(name, payload) do
      {:ok, line} -> GenServer.call(server, {:send, line}, :infinity)
      {:error, reason} -> {:error, {:invalid_payload, reason}}
    end
  end

  @doc """
  Returns the state of the channel (see `t:status/0`). It answers at once,
  whatever the shell is doing.

  Options: `:server` (default `KestaShell`).

      KestaShell.status()
      #=> %{connected: true, listening: true, heartbeats: 1234, ...}
  """
  @spec status(keyword()) :: status()
  def status(opts \\ []), do: GenServer.call(server!(opts), :status)

  defp server!(opts) do
    case Keyword.split(opts, [:server]) do
      {found, []} ->
        Keyword.get(found, :server, __MODULE__)

      {_, other} ->
        raise ArgumentError,
              "unknown option(s) #{inspect(Keyword.keys(other))}; the only option is :server"
    end
  end
end
