defmodule KestaShell.FakeShell do
  @moduledoc """
  A stand-in for the desktop shell in tests: connects to the backend's Unix
  socket as a client, writes heartbeats and events, and reads command lines.

      sock = FakeShell.connect!(path)
      FakeShell.event(sock, "menu_click", %{"id" => "about"})
      {:ok, line} = FakeShell.recv_line(sock)
  """

  @doc "Connects to `path`, retrying every 20 ms for up to `timeout` ms."
  @spec connect!(Path.t(), non_neg_integer()) :: :gen_tcp.socket()
  def connect!(path, timeout \\ 2000) do
    # Large buffer: with packet: :line, a line longer than the buffer would
    # be delivered in pieces.
    opts = [:binary, active: false, packet: :line, buffer: 4_194_304]

    case :gen_tcp.connect({:local, path}, 0, opts) do
      {:ok, sock} ->
        sock

      {:error, reason} when timeout <= 0 ->
        raise "cannot connect to #{path}: #{inspect(reason)}"

      {:error, _} ->
        Process.sleep(20)
        connect!(path, timeout - 20)
    end
  end

  @doc "Writes raw bytes, as they are."
  @spec send_raw(:gen_tcp.socket(), iodata()) :: :ok
  def send_raw(sock, data), do: :ok = :gen_tcp.send(sock, data)

  @doc "Writes one heartbeat line."
  @spec heartbeat(:gen_tcp.socket()) :: :ok
  def heartbeat(sock), do: send_raw(sock, ~s({"type":"heartbeat"}\n))

  @doc "The line of an event, as the shell writes it."
  @spec event_line(String.t(), term()) :: binary()
  def event_line(name, payload) do
    IO.iodata_to_binary([
      ~s({"name":),
      :jiffy.encode(name),
      ~s(,"payload":),
      :jiffy.encode(payload, [:use_nil]),
      ~s(,"type":"event"}\n)
    ])
  end

  @doc "Writes one event line."
  @spec event(:gen_tcp.socket(), String.t(), term()) :: :ok
  def event(sock, name, payload), do: send_raw(sock, event_line(name, payload))

  @doc "Reads one line sent by the backend, terminator included."
  @spec recv_line(:gen_tcp.socket(), timeout()) :: {:ok, binary()} | {:error, term()}
  def recv_line(sock, timeout \\ 2000), do: :gen_tcp.recv(sock, 0, timeout)

  @doc """
  Starts a linked process writing a heartbeat every `every_ms`, as the shell
  does; stop it with `stop_heartbeats/1`.
  """
  @spec start_heartbeats(:gen_tcp.socket(), pos_integer()) :: pid()
  def start_heartbeats(sock, every_ms) do
    spawn_link(fn -> beat(sock, every_ms) end)
  end

  @doc "Stops a heartbeat process and waits until it is gone."
  @spec stop_heartbeats(pid()) :: :ok
  def stop_heartbeats(pid) do
    ref = Process.monitor(pid)
    Process.unlink(pid)
    Process.exit(pid, :kill)

    receive do
      {:DOWN, ^ref, _, _, _} -> :ok
    end
  end

  defp beat(sock, every_ms) do
    case :gen_tcp.send(sock, ~s({"type":"heartbeat"}\n)) do
      :ok ->
        Process.sleep(every_ms)
        beat(sock, every_ms)

      {:error, _} ->
        :ok
    end
  end
end
