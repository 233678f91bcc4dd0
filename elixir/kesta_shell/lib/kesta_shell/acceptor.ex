defmodule KestaShell.Acceptor do
  @moduledoc false

  # Accepts the shell's connections, one at a time, and refuses peers that
  # run as another user.
  #
  # :gen_tcp.accept/1 blocks, so it runs here rather than in the server,
  # which stays free to answer calls. A connection whose peer passes the
  # check is handed to the server (it becomes the socket's owner), and the
  # acceptor waits until the server reports that connection closed before
  # accepting again. A second client meanwhile waits in the listen backlog:
  # it is accepted once the first one goes, which also covers a shell
  # reconnecting before its old connection's end has been noticed.
  #
  # When the channel is not open (its folder is not private) there is
  # nothing to accept, and the task ends at once.

  # Transient: when the server goes, the acceptor ends with a :shutdown
  # reason and is started again with the server (rest_for_one), not alone;
  # it also ends normally, and stays ended, when there is nothing to accept.
  use Task, restart: :transient
  require Logger

  alias KestaShell.Socket

  @doc false
  @spec start_link(GenServer.server()) :: {:ok, pid()}
  def start_link(server), do: Task.start_link(__MODULE__, :run, [server])

  @doc false
  @spec run(GenServer.server()) :: :ok | no_return()
  def run(server) do
    case call_server(server, :listener) do
      {:ok, listen_socket, uid, name} -> loop(server, listen_socket, uid, name)
      :idle -> :ok
    end
  end

  defp loop(server, listen_socket, uid, name) do
    case :gen_tcp.accept(listen_socket) do
      {:ok, socket} ->
        serve_or_refuse(server, socket, uid, name)

      {:error, :closed} ->
        # Only the server closes the listener, when it stops.
        exit({:shutdown, :listener_closed})

      {:error, reason} ->
        # E.g. out of file descriptors: wait a little instead of spinning.
        Logger.warning("#{inspect(name)}: accepting a connection failed (#{inspect(reason)})")
        Process.sleep(100)
    end

    loop(server, listen_socket, uid, name)
  end

  defp serve_or_refuse(server, socket, uid, name) do
    case Socket.check_peer(socket, uid) do
      :ok ->
        hand_over(server, socket)

      {:error, reason} ->
        Logger.warning(
          "#{inspect(name)}: refused a connection (#{inspect(reason)}; expected uid #{uid})"
        )

        :gen_tcp.close(socket)
    end
  end

  defp hand_over(server, socket) do
    pid = GenServer.whereis(server) || exit({:shutdown, :server_down})

    case :gen_tcp.controlling_process(socket, pid) do
      # Answered when this connection ends.
      :ok -> :ok = call_server(server, {:serve, socket})
      {:error, _peer_gone} -> :gen_tcp.close(socket)
    end
  end

  defp call_server(server, request) do
    GenServer.call(server, request, :infinity)
  catch
    :exit, _ -> exit({:shutdown, :server_down})
  end
end
