# The time an event takes from the shell's socket to a process subscribed
# to the channel library, against a raw Unix-socket loop (a reader with
# packet: :line that forwards each line to a process) measured the same way
# in the same VM, turn about.
#
#   elixir -pa RELEASE/lib/kesta_shell-*/ebin -pa RELEASE/lib/jiffy-*/ebin \
#     bench/event_latency.exs [SAMPLES]
#
# The client writes one event line carrying its send time, the receiving
# process takes its own time when the message arrives, and the next event
# goes out once that one is in: one event in flight at a time, every tenth
# line a heartbeat, as the shell sends them. Prints one JSON line:
# {"library":{"p50_us":..,"p99_us":..},"raw":{...},"samples":N}.

defmodule Bench.EventLatency do
  @rounds 5

  def run(samples) do
    {:ok, _} = Application.ensure_all_started(:kesta_shell)
    dir = private_dir()

    try do
      library = Bench.Library.start(Path.join(dir, "library.sock"))
      raw = Bench.Raw.start(Path.join(dir, "raw.sock"))

      # Warm both paths, then alternate rounds so that a slow phase of the
      # machine hits both.
      measure(library, 200)
      measure(raw, 200)

      {lib, raw_times} =
        Enum.reduce(1..@rounds, {[], []}, fn _, {lib, raw_times} ->
          {measure(library, div(samples, @rounds)) ++ lib,
           measure(raw, div(samples, @rounds)) ++ raw_times}
        end)

      IO.puts(
        :jiffy.encode(%{
          "library" => summary(lib),
          "raw" => summary(raw_times),
          "samples" => length(lib)
        })
      )
    after
      File.rm_rf!(dir)
    end
  end

  defp measure(%{client: client, receiver: receiver}, count) do
    for n <- 1..count do
      if rem(n, 10) == 0, do: :ok = :gen_tcp.send(client, ~s({"type":"heartbeat"}\n))
      sent = System.monotonic_time(:microsecond)
      line = [~s({"name":"menu_click","payload":{"t":), Integer.to_string(sent), ~s(},"type":"event"}\n)]
      :ok = :gen_tcp.send(client, line)

      receive do
        {:arrived, ^receiver, at} -> at - sent
      after
        5000 -> raise "an event never arrived"
      end
    end
  end

  defp summary(times) do
    sorted = Enum.sort(times)
    pick = fn q -> Enum.at(sorted, min(length(sorted) - 1, trunc(q * length(sorted)))) end
    %{"p50_us" => pick.(0.50), "p99_us" => pick.(0.99), "max_us" => List.last(sorted)}
  end

  defp private_dir do
    dir = Path.join(System.tmp_dir!(), "kesta-bench-#{System.pid()}-#{System.unique_integer([:positive])}")
    File.mkdir!(dir)
    File.chmod!(dir, 0o700)
    dir
  end

  def connect(path) do
    {:ok, client} = :gen_tcp.connect({:local, path}, 0, [:binary, active: false])
    client
  end
end

defmodule Bench.Library do
  # A subscriber of the library, telling the bench when each event arrived.
  def start(path) do
    bench = self()
    {:ok, _} = KestaShell.start_link(name: :bench_shell, socket_path: path, watchdog: false)

    receiver =
      spawn_link(fn ->
        :ok = KestaShell.subscribe(:bench_shell)
        send(bench, :subscribed)
        loop(bench)
      end)

    receive do
      :subscribed -> :ok
    end

    client = Bench.EventLatency.connect(path)

    receive do
      {:arrived, ^receiver, _} -> :ok
    end

    %{client: client, receiver: receiver}
  end

  defp loop(bench) do
    receive do
      {KestaShell, _, {:event, _name, _payload}} ->
        send(bench, {:arrived, self(), System.monotonic_time(:microsecond)})

      {KestaShell, _, :connected} ->
        send(bench, {:arrived, self(), 0})

      _other ->
        :ok
    end

    loop(bench)
  end
end

defmodule Bench.Raw do
  # The least a reader can do: lines from a Unix socket, each forwarded as a
  # message to another process, which tells the bench it arrived.
  def start(path) do
    bench = self()
    receiver = spawn_link(fn -> receive_loop(bench) end)
    {:ok, listener} = :gen_tcp.listen(0, [:binary, ifaddr: {:local, path}, active: false])

    spawn_link(fn ->
      {:ok, socket} = :gen_tcp.accept(listener)
      :ok = :inet.setopts(socket, packet: :line, active: :once)
      read_loop(socket, receiver)
    end)

    %{client: Bench.EventLatency.connect(path), receiver: receiver}
  end

  defp read_loop(socket, receiver) do
    receive do
      {:tcp, ^socket, line} ->
        send(receiver, {:line, line})
        :ok = :inet.setopts(socket, active: :once)
        read_loop(socket, receiver)
    end
  end

  defp receive_loop(bench) do
    receive do
      {:line, ~s({"type":"heartbeat"}\n)} -> :ok
      {:line, _event} -> send(bench, {:arrived, self(), System.monotonic_time(:microsecond)})
    end

    receive_loop(bench)
  end
end

samples =
  case System.argv() do
    [count] -> String.to_integer(count)
    [] -> 5000
  end

Bench.EventLatency.run(samples)
