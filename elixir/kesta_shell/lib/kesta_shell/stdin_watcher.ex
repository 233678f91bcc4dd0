defmodule KestaShell.StdinWatcher do
  @moduledoc """
  Tells the server when standard input reaches end of file.

  The shell holds the backend's standard input open and never writes to it,
  so end of file means the shell is gone, however it died. Started by
  `KestaShell.start_link/1` when both `:watchdog` and `:watch_stdin` are on:

      children = [{KestaShell.Server, config}, {KestaShell.StdinWatcher, config.name}]

  It reads through the group leader (`IO.binread(:stdio, :line)`), which in a
  release started with `-noshell` is the VM's own reader of file descriptor 0.
  Anything read is ignored. When standard input is `/dev/null`, end of file
  comes at once, and with the default `:on_shell_gone` the system stops at
  once. Under IEx it would compete with the shell for typed lines, so turn the
  watchdog off there.

  A read error other than end of file is logged and ends the watch without
  declaring the shell gone; the heartbeat watchdog still applies.
  """

  use Task, restart: :transient
  require Logger

  @doc """
  Starts the watcher, reporting to the server registered as `server`.
  """
  @spec start_link(GenServer.server()) :: {:ok, pid()}
  def start_link(server), do: Task.start_link(__MODULE__, :run, [server])

  @doc """
  Reads standard input until it ends, then tells the server; returns then.
  """
  @spec run(GenServer.server()) :: :ok
  def run(server) do
    case IO.binread(:stdio, :line) do
      :eof ->
        GenServer.cast(server, {:stdin_closed, :eof})

      {:error, reason} ->
        Logger.warning(
          "#{inspect(server)}: cannot watch standard input (#{inspect(reason)}); " <>
            "relying on heartbeats alone"
        )

      _ignored ->
        run(server)
    end
  end
end
