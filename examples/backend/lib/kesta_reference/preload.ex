defmodule KestaReference.Preload do
  @moduledoc """
  A config provider that changes no configuration: it loads, in parallel,
  the code the rest of the boot is about to load one module at a time.

  The release runs in interactive mode, where each module is loaded on its
  first call, in turn; most of the time from the VM's start to the open
  port goes to loading code. This provider, the release's only one, runs
  as Elixir starts, and loads the modules that Logger, the channel library
  and this application load on their way to the open port with
  `:code.ensure_modules_loaded/1`, which prepares them side by side.
  Every module would be loaded anyway; a name
  that is missing here, or no longer exists, only costs its share of the
  gain.
  """

  @behaviour Config.Provider

  # What the applications started after the configuration load before the
  # port opens.
  @after_config [
    Logger,
    Logger.App,
    Logger.Watcher,
    Logger.BackendSupervisor,
    Logger.Config,
    Logger.Backends.Console,
    Logger.Formatter,
    Logger.Handler,
    Supervisor,
    Supervisor.Default,
    GenServer,
    IO.ANSI,
    Map,
    Integer,
    File.Stat,
    String.Chars,
    String.Chars.List,
    Task,
    Task.Supervised,
    KestaShell,
    KestaShell.Options,
    KestaShell.Socket,
    KestaShell.Origin,
    KestaShell.Server,
    KestaShell.Writer,
    KestaShell.Acceptor,
    KestaReference.Application,
    KestaReference.Shutdown,
    KestaReference.Config,
    KestaReference.Token,
    KestaReference.Supervisor,
    KestaReference.EventStore,
    KestaReference.HTTP,
    :gen_tcp,
    :inet_tcp,
    :io_lib_format,
    Access,
    Process,
    IO,
    File,
    Path,
    List.Chars,
    List.Chars.BitString
  ]

  @impl Config.Provider
  def init(opts), do: opts

  @doc false
  @spec modules() :: [module()]
  # httpd's own start (see KestaReference.HTTP) joins the same batch.
  def modules, do: @after_config ++ KestaReference.HTTP.start_modules()

  @impl Config.Provider
  def load(config, _opts) do
    _ = :code.ensure_modules_loaded(modules())
    config
  end
end
