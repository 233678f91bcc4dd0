defmodule KestaShellTest do
  use KestaShell.Case, async: true

  import ExUnit.CaptureLog

  doctest KestaShell.Protocol
  doctest KestaShell.Options

  # The line's bytes after `name: `; e.g. "ks_12: dropped ...".
  defp log_count(log, name, text) do
    log |> String.split("#{inspect(name)}: #{text}") |> length() |> Kernel.-(1)
  end

  defp connected!(path) do
    sock = FakeShell.connect!(path)
    assert_receive {:kesta_connection, :connected}
    sock
  end

  describe "options" do
    test "unknown options and bad values raise ArgumentError naming the option" do
      long_path = "/tmp/" <> String.duplicate("d", 120) <> ".sock"

      cases = [
        {[colour: :red], ~r/unknown KestaShell option\(s\) \[:colour\]/},
        {[handler: String], ~r/option :handler: expected a loaded module that implements/},
        {[handler: {NoSuchModule, 1}], ~r/option :handler/},
        {[handler: "x"], ~r/option :handler: expected a module or \{module, arg\}/},
        {[max_line_bytes: 0], ~r/option :max_line_bytes: expected a positive integer/},
        {[heartbeat_timeout: 1.5], ~r/option :heartbeat_timeout: expected a positive integer/},
        {[watchdog: "yes"], ~r/option :watchdog: expected a boolean/},
        {[watch_stdin: nil], ~r/option :watch_stdin: expected a boolean/},
        {[on_shell_gone: fn -> :ok end],
         ~r/option :on_shell_gone: expected a function of arity 1/},
        {[socket_path: ""], ~r/option :socket_path: expected a non-empty string/},
        {[socket_path: long_path], ~r/option :socket_path: expected a path of at most 107 bytes/},
        {[name: "shell"], ~r/option :name: expected an atom/},
        {:not_a_list, ~r/must be a keyword list/}
      ]

      for {opts, message} <- cases do
        error = assert_raise ArgumentError, fn -> KestaShell.start_link(opts) end
        assert error.message =~ message, "for #{inspect(opts)}: #{error.message}"
      end
    end

    test "the default socket path is the shell's fixed name in the temporary folder" do
      assert KestaShell.Options.default_socket_path() ==
               Path.join(System.tmp_dir!(), "desktop_heartbeat_kesta.sock")
    end

    test "public functions reject options other than :server" do
      assert_raise ArgumentError, ~r/the only option is :server/, fn ->
        KestaShell.status(sever: :typo)
      end
    end
  end

  describe "the socket file" do
    test "is a socket of mode 0600, and binding leaves nothing else in its folder" do
      %{path: path, dir: dir} = start_kesta!()

      assert %File.Stat{type: :other, mode: mode} = File.lstat!(path)
      assert Bitwise.band(mode, 0o777) == 0o600
      assert File.ls!(dir) == ["shell.sock"]
    end

    test "replaces a stale file left at its path" do
      stale_kinds = [
        regular_file: fn path -> File.write!(path, "old") end,
        dead_socket: fn path ->
          {:ok, listener} = :gen_tcp.listen(0, [:binary, ifaddr: {:local, path}])
          :gen_tcp.close(listener)
        end
      ]

      for {kind, make_stale} <- stale_kinds do
        dir = tmp_dir!()
        path = Path.join(dir, "shell.sock")
        make_stale.(path)
        assert File.exists?(path), "#{kind} set-up"

        %{name: name} = start_kesta!(socket_path: path)
        FakeShell.connect!(path)
        assert_receive {:kesta_connection, :connected}
        assert %{connected: true} = KestaShell.status(server: name)
      end
    end

    test "is removed on stop, unless another instance has since taken the path" do
      %{path: path, name: first} = start_kesta!()
      :ok = stop_supervised({KestaShell, first})
      refute File.exists?(path)

      %{name: older} = start_kesta!(socket_path: path)
      %{name: newer} = start_kesta!(socket_path: path)
      :ok = stop_supervised({KestaShell, older})

      assert File.exists?(path)
      FakeShell.connect!(path)
      eventually(fn -> KestaShell.status(server: newer).connected end)
    end

    test "start fails with a reason when the path cannot be taken" do
      dir = tmp_dir!()
      path = Path.join(dir, "occupied")
      File.mkdir!(path)
      File.write!(Path.join(path, "keep"), "")

      assert {:error, {{:shutdown, {:failed_to_start_child, KestaShell.Server, reason}}, _}} =
               start_supervised(
                 {KestaShell, socket_path: path, name: :kesta_occupied, watchdog: false}
               )

      assert {:listen_failed, ^path, _} = reason
      assert File.ls!(dir) == ["occupied"]
    end
  end

  describe "reading events" do
    test "events reach the handler in order, heartbeats are counted but not passed on" do
      %{path: path, name: name} = start_kesta!()
      sock = connected!(path)

      lines =
        for id <- 1..300 do
          line = FakeShell.event_line("menu_click", %{"id" => "#{id}", "note" => "Grüße"})
          # Every third line ends with CRLF, every fifth is preceded by a heartbeat.
          line = if rem(id, 3) == 0, do: String.replace_suffix(line, "\n", "\r\n"), else: line
          if rem(id, 5) == 0, do: ~s({"type":"heartbeat"}\n) <> line, else: line
        end

      stream = IO.iodata_to_binary(lines)

      # Arbitrary write boundaries, so lines arrive cut at random places.
      stream
      |> :binary.bin_to_list()
      |> Enum.chunk_every(977)
      |> Enum.each(&FakeShell.send_raw(sock, &1))

      for id <- 1..300 do
        expected = "#{id}"
        assert_receive {:kesta_event, "menu_click", %{"id" => ^expected, "note" => "Grüße"}}
      end

      refute_received {:kesta_event, _, _}
      assert %{heartbeats: 60, connected: true} = KestaShell.status(server: name)
    end

    test "payloads decode to plain terms: null to nil, absent payload to nil" do
      %{path: path} = start_kesta!()
      sock = connected!(path)

      FakeShell.send_raw(sock, [
        ~s({"name":"error","payload":{"message":"bad \\"x\\"","detail":null},"type":"event"}\n),
        ~s({"name":"bare","type":"event"}\n),
        ~s({"name":"list","payload":[1,2.5,true,"é"],"type":"event"}\n)
      ])

      assert_receive {:kesta_event, "error", %{"message" => ~s(bad "x"), "detail" => nil}}
      assert_receive {:kesta_event, "bare", nil}
      assert_receive {:kesta_event, "list", [1, 2.5, true, "é"]}
    end

    test "malformed lines are skipped with a log line each, reading goes on" do
      %{path: path, name: name} = start_kesta!()
      sock = connected!(path)

      malformed = [
        {"{not json", "invalid JSON"},
        {"[1,2]", "not a JSON object"},
        {~s("just a string"), "not a JSON object"},
        {~s({"name":"x","payload":{}}), ~s(no "type")},
        {~s({"type":"event","payload":{}}), "event without a string"},
        {~s({"type":"event","name":7}), "event without a string"},
        {<<"{\"type\":\"event\",\"name\":\"", 0xFF, "\"}">>, "not valid UTF-8"},
        {~s({"type":"heartbeat"} trailing), "invalid JSON"},
        {"", "invalid JSON"}
      ]

      log =
        capture_log(fn ->
          for {line, _} <- malformed, do: FakeShell.send_raw(sock, [line, "\n"])
          FakeShell.send_raw(sock, ~s({"type":"future_kind"}\n))
          FakeShell.event(sock, "after", %{})
          assert_receive {:kesta_event, "after", %{}}
        end)

      refute_received {:kesta_event, _, _}
      assert KestaShell.status(server: name).heartbeats == 0

      for {line, reason} <- Enum.uniq_by(malformed, &elem(&1, 1)) do
        assert log =~ "skipped a malformed line from the shell (#{reason}",
               "no log for #{inspect(line)}"
      end

      assert log_count(log, name, "skipped a malformed line") == length(malformed)
    end

    test "a line over max_line_bytes is dropped whole, with one warning, and the next one is read" do
      max = 64
      %{path: path, name: name} = start_kesta!(max_line_bytes: max)
      sock = connected!(path)

      # An event line of exactly `size` bytes before its terminator.
      sized = fn id, size ->
        base = byte_size(FakeShell.event_line("e", %{"id" => id, "pad" => ""})) - 1
        FakeShell.event_line("e", %{"id" => id, "pad" => String.duplicate("p", size - base)})
      end

      log =
        capture_log(fn ->
          FakeShell.send_raw(sock, sized.("at-limit", max))
          FakeShell.send_raw(sock, String.replace_suffix(sized.("crlf", max), "\n", "\r\n"))
          FakeShell.send_raw(sock, sized.("one-over", max + 1))

          # A long valid event, written in pieces with pauses, so the reader
          # sees it arrive over many reads.
          long = sized.("long", 200_000)

          for piece <- Enum.chunk_every(:binary.bin_to_list(long), 50_000) do
            FakeShell.send_raw(sock, piece)
            Process.sleep(5)
          end

          FakeShell.event(sock, "after", %{"id" => "next"})
          assert_receive {:kesta_event, "after", %{"id" => "next"}}
        end)

      assert_received {:kesta_event, "e", %{"id" => "at-limit"}}
      assert_received {:kesta_event, "e", %{"id" => "crlf"}}
      refute_received {:kesta_event, _, _}
      assert log_count(log, name, "dropped a line from the shell longer than 64 bytes") == 2
      assert KestaShell.status(server: name).connected
    end

    test "a handler that raises is logged and the next events still arrive" do
      %{path: path, name: name} = start_kesta!()
      pid = GenServer.whereis(name)
      sock = connected!(path)

      log =
        capture_log(fn ->
          FakeShell.event(sock, "boom", %{})
          FakeShell.event(sock, "after", %{})
          assert_receive {:kesta_event, "after", %{}}
        end)

      assert log =~ "KestaShell.TestHandler.handle_event failed"
      assert log =~ "handler failure on purpose"
      assert GenServer.whereis(name) == pid
    end

    test "without a handler, events are dropped and the channel keeps working" do
      %{path: path, name: name} = start_kesta!(handler: nil)
      sock = FakeShell.connect!(path)
      FakeShell.event(sock, "menu_click", %{"id" => "x"})
      FakeShell.heartbeat(sock)
      eventually(fn -> KestaShell.status(server: name).heartbeats == 1 end)
      assert :ok = KestaShell.notify("t", "b", server: name)
      assert {:ok, _} = FakeShell.recv_line(sock)
    end
  end

  describe "connections" do
    test "after the shell's connection is lost, it is accepted again and events flow" do
      %{path: path, name: name} = start_kesta!()

      for round <- 1..3 do
        sock = connected!(path)
        assert %{connected: true} = KestaShell.status(server: name)
        FakeShell.event(sock, "menu_click", %{"round" => round})
        assert_receive {:kesta_event, "menu_click", %{"round" => ^round}}
        :gen_tcp.close(sock)
        assert_receive {:kesta_connection, :disconnected}
        assert %{connected: false} = KestaShell.status(server: name)
      end
    end

    test "a second client waits until the first one's connection ends" do
      %{path: path} = start_kesta!()
      first = connected!(path)
      second = FakeShell.connect!(path)
      FakeShell.event(second, "from", %{"who" => "second"})

      refute_receive {:kesta_event, _, _}, 200

      :gen_tcp.close(first)
      assert_receive {:kesta_connection, :disconnected}
      assert_receive {:kesta_connection, :connected}
      assert_receive {:kesta_event, "from", %{"who" => "second"}}
    end

    @tag :foreign_user
    test "a client running as another user is refused and gets no service" do
      %{path: path, name: name, dir: dir} = start_kesta!()
      # Open the way for the other user, so only the peer check stands.
      File.chmod!(dir, 0o755)
      File.chmod!(path, 0o666)

      script = """
      import socket, sys
      s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
      s.settimeout(5)
      s.connect(sys.argv[1])
      try:
          s.sendall(b'{"type":"heartbeat"}\\n{"name":"menu_click","payload":{"id":"evil"},"type":"event"}\\n')
      except OSError:
          pass
      try:
          print("closed" if s.recv(100) == b"" else "got data")
      except socket.timeout:
          print("still open")
      except OSError:
          print("closed")
      """

      log =
        capture_log(fn ->
          {output, status} =
            System.cmd(
              "setpriv",
              ~w(--reuid=nobody --regid=nogroup --clear-groups /usr/bin/python3 -c) ++
                [script, path],
              stderr_to_stdout: true
            )

          assert {String.trim(output), status} == {"closed", 0}
        end)

      assert log =~ ~r/#{inspect(name)}: refused a connection .*foreign_peer.*uid: 65534/
      refute_received {:kesta_connection, _}
      refute_received {:kesta_event, _, _}
      assert %{connected: false, heartbeats: 0} = KestaShell.status(server: name)

      # The listener goes on serving its own user.
      sock = connected!(path)
      FakeShell.event(sock, "menu_click", %{"id" => "own"})
      assert_receive {:kesta_event, "menu_click", %{"id" => "own"}}
    end
  end

  describe "sending commands" do
    test "each command arrives as one exact JSON line" do
      %{path: path, name: name} = start_kesta!()
      sock = connected!(path)
      opts = [server: name]

      cases = [
        {fn -> KestaShell.notify(~s(Say "hi"), "Grüße, Åsa", opts) end,
         ~s({"name":"notify","payload":{"body":"Grüße, Åsa","title":"Say \\"hi\\""},"type":"command"}\n)},
        {fn ->
           KestaShell.set_tray(
             %{tooltip: "Kesta", items: [%{id: "quit", label: "Quit Kesta"}]},
             opts
           )
         end,
         ~s({"name":"set_tray","payload":{"items":[{"id":"quit","label":"Quit Kesta"}],"tooltip":"Kesta"},"type":"command"}\n)},
        {fn ->
           KestaShell.send_command(
             "custom",
             %{"s" => "two\nlines", "n" => [1, -2.5, true, false], "none" => nil, a: :atom},
             opts
           )
         end,
         ~s({"name":"custom","payload":{"a":"atom","n":[1,-2.5,true,false],"none":null,"s":"two\\nlines"},"type":"command"}\n)},
        {fn -> KestaShell.send_command("ping", nil, opts) end,
         ~s({"name":"ping","payload":null,"type":"command"}\n)},
        # Past 32 keys a map no longer keeps its keys in order internally.
        {fn -> KestaShell.send_command("many", Map.new(40..1, &{"k#{&1}", &1}), opts) end,
         ~s({"name":"many","payload":{) <>
           Enum.map_join(Enum.sort_by(1..40, &"k#{&1}"), ",", &~s("k#{&1}":#{&1})) <>
           ~s(},"type":"command"}\n)}
      ]

      for {send, expected} <- cases do
        assert send.() == :ok
        assert FakeShell.recv_line(sock) == {:ok, expected}
      end
    end

    test "a payload that cannot be encoded is refused and nothing is written" do
      %{path: path, name: name} = start_kesta!()
      sock = connected!(path)
      me = self()

      cases = [
        {{1, 2}, {:unsupported_value, {1, 2}}},
        {%{"who" => me}, {:unsupported_value, me}},
        {%{"text" => <<0xFF>>}, {:invalid_string, <<0xFF>>}},
        {%{<<0xC3>> => 1}, {:invalid_key, <<0xC3>>}},
        {%{1 => "one"}, {:invalid_key, 1}},
        {%{nil => 1}, {:invalid_key, nil}},
        {%{:a => 1, "a" => 2}, {:duplicate_key, "a"}},
        {[1 | 2], {:improper_list, [1 | 2]}},
        {%{"uri" => URI.parse("http://x")}, {:unsupported_value, URI.parse("http://x")}}
      ]

      for {payload, reason} <- cases do
        assert KestaShell.send_command("bad", payload, server: name) ==
                 {:error, {:invalid_payload, reason}}
      end

      assert :ok = KestaShell.send_command("good", %{}, server: name)

      assert {:ok, ~s({"name":"good","payload":{},"type":"command"}\n)} =
               FakeShell.recv_line(sock)
    end

    test "without a shell, commands return {:error, :not_connected}" do
      %{path: path, name: name} = start_kesta!()
      assert KestaShell.notify("t", "b", server: name) == {:error, :not_connected}

      sock = connected!(path)
      :gen_tcp.close(sock)
      assert_receive {:kesta_connection, :disconnected}
      assert KestaShell.set_tray(%{}, server: name) == {:error, :not_connected}
    end

    test "commands from concurrent callers arrive as whole lines, each caller's in order" do
      %{path: path, name: name} = start_kesta!()
      sock = connected!(path)
      # Big enough that one line takes several socket writes' worth of buffer.
      filler = String.duplicate("z", 20_000)

      tasks =
        for caller <- 1..8 do
          Task.async(fn ->
            for seq <- 1..25 do
              payload = %{"caller" => caller, "seq" => seq, "filler" => filler}
              :ok = KestaShell.send_command("bulk", payload, server: name)
            end
          end)
        end

      received =
        for _ <- 1..200 do
          {:ok, line} = FakeShell.recv_line(sock, 5000)

          assert %{"payload" => %{"caller" => c, "seq" => s, "filler" => ^filler}} =
                   :jiffy.decode(line, [:return_maps])

          {c, s}
        end

      Task.await_many(tasks, 10_000)

      for caller <- 1..8 do
        assert for({^caller, seq} <- received, do: seq) == Enum.to_list(1..25)
      end
    end
  end

  describe "watchdog" do
    setup do
      test = self()
      %{on_shell_gone: fn reason -> send(test, {:shell_gone, reason}) end}
    end

    test "heartbeat silence calls on_shell_gone once, whether or not the connection stays open",
         %{on_shell_gone: on_shell_gone} do
      for close_connection? <- [false, true] do
        %{path: path} =
          start_kesta!(
            watchdog: true,
            watch_stdin: false,
            heartbeat_timeout: 300,
            on_shell_gone: on_shell_gone
          )

        sock = connected!(path)
        FakeShell.heartbeat(sock)
        if close_connection?, do: :gen_tcp.close(sock)

        assert_receive {:shell_gone, :heartbeat_timeout}, 3000

        # Once gone, a late heartbeat and more silence change nothing.
        unless close_connection?, do: FakeShell.heartbeat(sock)
        refute_receive {:shell_gone, _}, 700
      end
    end

    test "does not fire while heartbeats flow, fires once they stop",
         %{on_shell_gone: on_shell_gone} do
      # Generous: on a loaded machine the heartbeat process itself may be
      # held up for several hundred milliseconds.
      timeout = 1000

      %{path: path, name: name} =
        start_kesta!(
          watchdog: true,
          watch_stdin: false,
          heartbeat_timeout: timeout,
          on_shell_gone: on_shell_gone
        )

      sock = connected!(path)
      beats = FakeShell.start_heartbeats(sock, 50)

      # Well past the timeout, with heartbeats all along.
      refute_receive {:shell_gone, _}, 2500
      assert %{heartbeats: count, last_heartbeat_ms_ago: ago} = KestaShell.status(server: name)
      assert count >= 3
      assert ago < timeout

      FakeShell.stop_heartbeats(beats)
      assert_receive {:shell_gone, :heartbeat_timeout}, 3000
    end

    test "never fires before the first heartbeat, nor when turned off",
         %{on_shell_gone: on_shell_gone} do
      cases = [
        {"no heartbeat yet", [watchdog: true, watch_stdin: false], 0},
        {"watchdog: false", [watchdog: false], 1}
      ]

      for {label, opts, heartbeats} <- cases do
        %{path: path} =
          start_kesta!(opts ++ [heartbeat_timeout: 200, on_shell_gone: on_shell_gone])

        sock = connected!(path)
        for _ <- List.duplicate(:beat, heartbeats), do: FakeShell.heartbeat(sock)
        refute_receive {:shell_gone, _}, 800, label
      end
    end

    test "a failing on_shell_gone is logged and does not take the channel down" do
      %{path: path, name: name} =
        start_kesta!(
          watchdog: true,
          watch_stdin: false,
          heartbeat_timeout: 200,
          on_shell_gone: fn _ -> raise "cleanup failed" end
        )

      sock = connected!(path)

      log =
        capture_log(fn ->
          FakeShell.heartbeat(sock)
          eventually(fn -> (KestaShell.status(server: name).last_heartbeat_ms_ago || 0) > 400 end)
          FakeShell.event(sock, "still", %{})
          assert_receive {:kesta_event, "still", %{}}
        end)

      assert log =~ "#{inspect(name)}: the shell is gone (no heartbeat for"
      assert log =~ "on_shell_gone failed"
      assert log =~ "cleanup failed"
    end
  end
end
