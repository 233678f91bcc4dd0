defmodule KestaShell do
  @moduledoc """
  The backend's end of the channel to the Kesta desktop shell: it listens on
  a Unix socket for the shell, passes the shell's events to a handler, sends
  commands (notifications, tray) to it, and stops the system when the shell
  is gone.

      children = [
        {KestaShell, handler: MyApp.ShellHandler},
        # ... the rest of the application
      ]

      Supervisor.start_link(children, strategy: :one_for_one)

      KestaShell.notify("Saved", "Your file is safe.")
      KestaShell.set_tray(%{tooltip: "Kesta", items: [%{id: "quit", label: "Quit Kesta"}]})

  See `KestaShell.Handler` for receiving events and `start_link/1` for the
  options.

  ## Processes

  `start_link/1` starts a supervisor (strategy `:rest_for_one`) with:

    * `KestaShell.Server`, registered under `:name`: owns the sockets, calls
      the handler, runs the watchdog;
    * `KestaShell.Acceptor`: accepts the shell and checks its user;
    * `KestaShell.StdinWatcher` (when the watchdog watches standard input).

  Put `{KestaShell, opts}` in your own supervision tree; several instances
  may run side by side under different names and socket paths.

  ## Commands and JSON

  A command goes out as one line, `{"name":...,"payload":...,"type":"command"}`,
  written whole by the server, so lines from concurrent callers never mix.
  `nil` in a payload is sent as JSON `null`; keys are sorted. See
  `KestaShell.Protocol` for which terms can be sent.
  """

  alias KestaShell.{Options, Protocol}

  @typedoc "Why `:on_shell_gone` was called."
  @type shell_gone_reason :: :heartbeat_timeout | :stdin_closed

  @typedoc "What sending a command can return."
  @type send_result :: :ok | {:error, :not_connected | {:invalid_payload, term()}}

  @typedoc "The state of the channel, from `status/1`."
  @type status :: %{
          connected: boolean(),
          heartbeats: non_neg_integer(),
          last_heartbeat_ms_ago: non_neg_integer() | nil,
          socket_path: Path.t()
        }

  # Above the socket's send timeout (5 s), after which a stuck write fails on
  # its own and the call returns {:error, :not_connected}.
  @call_timeout 10_000

  @doc """
  Returns the child spec for `{KestaShell, opts}`; its id includes the name,
  so several instances can share a supervisor. Raises `ArgumentError` on bad
  options.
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
  caller, and binds the socket before returning.

  Options (an unknown option or a bad value raises `ArgumentError`):

    * `:name` - name the server is registered under, to pass as `server:` to
      the other functions. Default `KestaShell`.
    * `:handler` - a module implementing `KestaShell.Handler`, or
      `{module, arg}`. Default none: events are dropped (logged at debug).
    * `:socket_path` - where to listen. Default
      `Path.join(System.tmp_dir!(), "desktop_heartbeat_kesta.sock")`, computed
      at start: the path the shell connects to.
    * `:max_line_bytes` - longest line accepted from the shell, terminator
      excluded. A longer line is dropped whole, with one warning, and the
      lines after it are read normally. Default 1_048_576.
    * `:watchdog` - whether to watch for the shell going away. Default `true`.
      Turn it off (`watchdog: false`) when running the backend by hand, or
      under IEx: it turns off both the heartbeat and the standard input
      checks.
    * `:heartbeat_timeout` - once heartbeats have begun, how many
      milliseconds without one (connected or not) mean the shell is gone.
      Default 3000.
    * `:watch_stdin` - whether end of file on standard input means the shell
      is gone (the shell keeps it open and never writes). Default `true`;
      with standard input at `/dev/null` the system stops at once.
    * `:on_shell_gone` - a function of one argument called, at most once per
      start, with `:heartbeat_timeout` or `:stdin_closed`, after a log line
      saying why. Default: `System.stop(0)`, a graceful stop of the system.

  Returns `{:error, reason}` when the socket cannot be bound (for example
  when its path is held by another user's file).
  """
  @spec start_link(keyword()) :: Supervisor.on_start()
  def start_link(opts \\ []) do
    config = Options.validate!(opts)

    watcher =
      if config.watchdog and config.watch_stdin,
        do: [{KestaShell.StdinWatcher, config.name}],
        else: []

    children = [{KestaShell.Server, config}, {KestaShell.Acceptor, config.name}] ++ watcher

    Supervisor.start_link(children, strategy: :rest_for_one)
  end

  @doc """
  Shows a desktop notification through the shell.

  Options: `:server` (default `KestaShell`).

      KestaShell.notify("Export done", "report.pdf is ready")
  """
  @spec notify(String.t(), String.t(), keyword()) :: send_result()
  def notify(title, body, opts \\ []) do
    send_command("notify", %{"title" => title, "body" => body}, opts)
  end

  @doc """
  Sets the tray icon's tooltip and menu; `payload` is sent as is, e.g.
  `%{tooltip: "Kesta", items: [%{id: "quit", label: "Quit Kesta"}]}`. Clicks
  come back as "tray_menu_click" events with the item's id.

  Options: `:server` (default `KestaShell`).
  """
  @spec set_tray(term(), keyword()) :: send_result()
  def set_tray(payload, opts \\ []), do: send_command("set_tray", payload, opts)

  @doc """
  Sends any command to the shell. The shell answers a command it does not
  know with an "error" event.

  Returns `:ok` once the line is written, `{:error, :not_connected}` when no
  shell is connected (nothing is queued), or `{:error, {:invalid_payload,
  reason}}` when the payload cannot be encoded.

  Options: `:server` (default `KestaShell`).

      KestaShell.send_command("notify", %{title: "Hi", body: "there"})
  """
  @spec send_command(String.t(), term(), keyword()) :: send_result()
  def send_command(name, payload, opts \\ []) when is_binary(name) do
    server = server!(opts)

    # Encoded in the caller, so a big or bad payload costs the server nothing.
    case Protocol.encode_command(name, payload) do
      {:ok, line} -> GenServer.call(server, {:send, line}, @call_timeout)
      {:error, reason} -> {:error, {:invalid_payload, reason}}
    end
  end

  @doc """
  Returns the state of the channel: whether the shell is connected, how many
  heartbeats arrived since start, how long ago the last one did (`nil`
  before the first), and the socket path.

  Options: `:server` (default `KestaShell`).
  """
  @spec status(keyword()) :: status()
  def status(opts \\ []), do: GenServer.call(server!(opts), :status, @call_timeout)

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
