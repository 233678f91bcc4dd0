defmodule KestaReference.Supervisor do
  @moduledoc """
  The backend's process tree: the channel, then the event store (which
  subscribes to it), then the HTTP server.

  The channel listens before HTTP does because the shell connects to it as
  soon as the HTTP port answers. `:rest_for_one`: a new channel instance
  means a new store, which subscribes to it afresh.
  """

  use Supervisor

  require Logger

  alias KestaReference.{Config, EventStore, HTTP}

  @doc "Starts the tree for `config`; `opts` may give the supervisor's `:name`."
  @spec start_link(Config.t(), keyword()) :: Supervisor.on_start()
  def start_link(%Config{} = config, opts \\ []) do
    Supervisor.start_link(__MODULE__, config, name: Keyword.get(opts, :name, __MODULE__))
  end

  @impl Supervisor
  def init(%Config{} = config) do
    shell_opts =
      [name: config.shell, watchdog: config.watchdog, on_shell_gone: &shell_gone/1] ++
        if(config.socket_path, do: [socket_path: config.socket_path], else: [])

    children = [
      {KestaShell, shell_opts},
      {EventStore, name: config.store, shell: config.shell},
      {HTTP, config}
    ]

    Supervisor.init(children, strategy: :rest_for_one)
  end

  # The shell is gone: say so on the backend's own output, then stop as the
  # library's default would, as fast as on SIGTERM and with status 1: the
  # backend did not end because it was asked to.
  defp shell_gone(reason) do
    # The library's word on why comes first.
    Logger.flush()
    KestaReference.Output.say("[backend] the shell is gone (#{reason}), stopping")
    KestaShell.Release.stop_system(1)
  end
end
