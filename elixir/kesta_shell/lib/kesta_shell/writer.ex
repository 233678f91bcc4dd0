defmodule KestaShell.Writer do
  @moduledoc false

  # Writes commands to the shell, one whole line at a time, for the server.
  #
  # A write blocks while the shell is not reading and the socket's buffers
  # are full. It blocks here, in a process of its own, so that the server
  # goes on reading heartbeats and answering status/1 meanwhile. The server
  # bounds how many commands wait in this process's mailbox
  # (:max_queued_commands) and gives each a deadline (:send_timeout from when
  # it was queued): a command still waiting at its deadline is not written.
  # A single write is bounded by the socket's own send timeout, after which
  # the socket is closed.
  #
  # Each outcome goes back to the server, which answers the caller.

  use GenServer

  @doc false
  @spec start_link(GenServer.server()) :: GenServer.on_start()
  def start_link(server), do: GenServer.start_link(__MODULE__, server)

  @impl true
  def init(server) do
    case GenServer.whereis(server) do
      pid when is_pid(pid) ->
        :ok = GenServer.call(pid, {:writer, self()})
        {:ok, pid}

      nil ->
        {:stop, :server_not_running}
    end
  end

  @impl true
  def handle_info({:write, tag, socket, line, deadline}, server) do
    outcome =
      if System.monotonic_time(:millisecond) > deadline do
        :expired
      else
        case :gen_tcp.send(socket, line) do
          :ok -> :ok
          {:error, reason} -> {:error, reason}
        end
      end

    send(server, {:written, tag, outcome})
    {:noreply, server}
  end

  def handle_info(_other, server), do: {:noreply, server}
end
