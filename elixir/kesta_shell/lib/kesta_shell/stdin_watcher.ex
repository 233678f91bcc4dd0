defmodule KestaShell.StdinWatcher do
  @moduledoc """
  Tells the server when standard input reaches end of file.

  The shell holds the backend's standard input open and never writes to it,
  so end of file means the shell is gone, however it died. Started by
  `KestaShell.start_link/1` when both `:watchdog` and `:watch_stdin` are on:

      children = [{KestaShell.Server, config}, {KestaShell.StdinWatcher, config.name}]

  It reads from the VM's own reader of file descriptor 0, the process
  registered as `:user` (a release runs with `-noshell`), and not through its
  group leader: an application's group leader is its application master,
  which forwards the request but would never answer it if `:user` died
  meanwhile.
  Anything read is ignored. When standard input is `/dev/null`, end of file
  comes at once, and with the default `:on_shell_gone` the system stops at
  once. Under IEx it would compete with the shell for typed lines, so turn the
  watchdog off there.

  A read error counts as the shell gone too. It is what the VM's standard I/O
  answers once that I/O has ended, and in practice it ends because the
  shell did: the first write to a standard output whose reader (the shell)
  has died fails and takes the VM's standard I/O down with it, standard
  input included, while the pipe the shell held may not have reported end of
  file to us yet.
  """

  use Task, restart: :transient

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
    case read_line() do
      :eof ->
        GenServer.cast(server, {:stdin_closed, :eof})

      {:error, reason} ->
        GenServer.cast(server, {:stdin_closed, {:error, reason}})

      _ignored ->
        run(server)
    end
  end

  defp read_line do
    case Process.whereis(:user) do
      nil -> {:error, :no_standard_io}
      user -> IO.binread(user, :line)
    end
  end
end
