defmodule KestaShellTest do
  use KestaShell.Case, async: true

  import ExUnit.CaptureLog

  alias KestaShell.{Options, Protocol}

  # The line's bytes after `name: `; e.g. "kesta_12: dropped ...".
  defp log_count(log, name, text) do
    log |> String.split("#{inspect(name)}: #{text}") |> length() |> Kernel.-(1)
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
        {[watchdog: "yes"], ~r/option :watchdog: expected :auto, true or false/},
        {[watch_stdin: nil], ~r/option :watch_stdin: expected a boolean/},
        {[on_shell_gone: fn -> :ok end],
         ~r/option :on_shell_gone: expected a function of arity 1/},
        {[send_timeout: 0], ~r/option :send_timeout: expected a positive integer/},
        {[max_queued_commands: :many], ~r/option :max_queued_commands: expected a positive/},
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

    test "the handler's argument never shows in an option error" do
      error =
        assert_raise ArgumentError, fn ->
          KestaShell.child_spec(
            handler: {KestaShell.TestHandler, "secret-arg"},
            max_line_bytes: -1
          )
        end

      refute error.message =~ "secret-arg"
    end

    test "defaults: the shell's socket name in the temporary folder, a watchdog left to the shell" do
      config = Options.validate!([])

      assert config.socket_path ==
               Path.join(System.tmp_dir!(), "desktop_heartbeat_kesta.sock")

      assert {config.name, config.watchdog, config.max_line_bytes} ==
               {KestaShell, :auto, 1_048_576}
    end

    test "public functions reject options other than :server" do
      assert_raise ArgumentError, ~r/the only option is :server/, fn ->
        KestaShell.status(sever: :typo)
      end
    end
  end

  describe "the socket" do
    test "is a socket of mode 0600 alone in its private folder" do
      %{path: path} = start_kesta!(connect: false)

      assert %File.Stat{type: :other, mode: mode} = File.lstat!(path)
      assert Bitwise.band(mode, 0o777) == 0o600
      assert File.ls!(Path.dirname(path)) == [Path.basename(path)]
    end

    test "a stale file at its path does not block a start" do
      stale_kinds = [
        regular_file: fn path -> File.write!(path, "old") end,
        dead_socket: fn path ->
          {:ok, listener} = :gen_tcp.listen(0, [:binary, ifaddr: {:local, path}])
          :gen_tcp.close(listener)
        end
      ]

      for {kind, make_stale} <- stale_kinds do
        path = Path.join(tmp_dir!(), "shell.sock")
        make_stale.(path)
        assert File.exists?(path), "#{kind} set-up"

        %{name: name, shell: shell} = start_kesta!(socket_path: path)
        TestShell.event(shell, "after", %{"stale" => "#{kind}"})
        assert_receive {KestaShell, ^name, {:event, "after", _}}
      end
    end

    test "a live one is not taken over: the second start fails and the first goes on" do
      %{name: first, path: path, shell: shell} = start_kesta!()

      log =
        capture_log(fn ->
          assert {:error, {{:shutdown, {:failed_to_start_child, KestaShell.Server, reason}}, _}} =
                   start_supervised({KestaShell, name: :kesta_second, socket_path: path})

          assert reason == {:already_listening, path}
        end)

      assert log =~ "another process already listens on #{path}"
      # Still the first one's, and still serving its shell.
      TestShell.event(shell, "after", %{})
      assert_receive {KestaShell, ^first, {:event, "after", %{}}}
      assert KestaShell.status(server: first).connected

      :ok = stop_supervised({KestaShell, first})
      refute File.exists?(path)
    end

    test "in a folder another user could reach, nothing listens and the instance stays idle" do
      cases = [
        {"open to others", fn dir -> File.chmod!(dir, 0o755) end, "mode 0755"},
        {"shared like /tmp", fn dir -> {_, 0} = System.cmd("chmod", ["1777", dir]) end,
         "mode 01777"},
        {"owned by another user", fn dir -> {_, 0} = System.cmd("chown", ["daemon", dir]) end,
         "owned by uid"}
      ]

      for {label, make_shared, detail} <- cases do
        dir = tmp_dir!()
        make_shared.(dir)
        path = Path.join(dir, "desktop_heartbeat_kesta.sock")
        name = :"kesta_shared_#{System.unique_integer([:positive])}"

        log =
          capture_log([level: :info], fn ->
            start_supervised!({KestaShell, name: name, socket_path: path, watchdog: false})
          end)

        assert log_count(log, name, "the channel is not opened because its folder") == 1,
               "#{label}: #{log}"

        assert log =~ detail, label

        assert %{listening: false, connected: false, not_listening: reason} =
                 KestaShell.status(server: name)

        assert {:folder_not_private, ^dir, _} = reason
        assert KestaShell.notify("t", "b", server: name) == {:error, :not_connected}
        assert KestaShell.subscribe(server: name) == :ok
        refute File.exists?(path), label
      end
    end

    @tag :foreign_user
    test "a client running as another user is refused and gets no service" do
      %{name: name, path: path} = start_kesta!(connect: false)
      # Open the way for the other user once listening, so that only the
      # peer check stands.
      File.chmod!(Path.dirname(path), 0o755)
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
      refute_received {KestaShell, ^name, _}
      assert %{connected: false, heartbeats: 0} = KestaShell.status(server: name)

      # The listener goes on serving its own user.
      shell = start_supervised!({TestShell, socket_path: path}, id: :own)
      :ok = TestShell.connect(shell)
      TestShell.event(shell, "menu_click", %{"id" => "own"})
      assert_receive {KestaShell, ^name, {:event, "menu_click", %{"id" => "own"}}}
    end
  end

  describe "events" do
    test "reach subscribers in order; heartbeats are counted, not passed on" do
      %{shell: shell, name: name} = start_kesta!()

      lines =
        for id <- 1..300 do
          line = TestShell.event_line("menu_click", %{"id" => "#{id}", "note" => "Grüße"})
          # Every third line ends with CRLF, every fifth is preceded by a heartbeat.
          line = if rem(id, 3) == 0, do: String.replace_suffix(line, "\n", "\r\n"), else: line
          if rem(id, 5) == 0, do: ~s({"type":"heartbeat"}\n) <> line, else: line
        end

      # Arbitrary write boundaries, so lines arrive cut at random places.
      lines
      |> IO.iodata_to_binary()
      |> :binary.bin_to_list()
      |> Enum.chunk_every(977)
      |> Enum.each(&TestShell.send_raw(shell, &1))

      for id <- 1..300 do
        expected = "#{id}"

        assert_receive {KestaShell, ^name,
                        {:event, "menu_click", %{"id" => ^expected, "note" => "Grüße"}}}
      end

      refute_received {KestaShell, ^name, {:event, _, _}}
      assert %{heartbeats: 60, connected: true} = KestaShell.status(server: name)
    end

    test "payloads decode to plain terms: null to nil, absent payload to nil" do
      %{shell: shell, name: name} = start_kesta!()

      TestShell.send_raw(shell, [
        ~s({"name":"error","payload":{"message":"bad \\"x\\"","detail":null},"type":"event"}\n),
        ~s({"name":"bare","type":"event"}\n),
        ~s({"name":"list","payload":[1,2.5,true,"é"],"type":"event"}\n),
        ~s({"payload":{},"type":"event","name":"reordered"}\n)
      ])

      assert_receive {KestaShell, ^name,
                      {:event, "error", %{"message" => ~s(bad "x"), "detail" => nil}}}

      assert_receive {KestaShell, ^name, {:event, "bare", nil}}
      assert_receive {KestaShell, ^name, {:event, "list", [1, 2.5, true, "é"]}}
      assert_receive {KestaShell, ^name, {:event, "reordered", %{}}}
    end

    test "malformed lines are skipped with a log line each, reading goes on" do
      %{shell: shell, name: name} = start_kesta!()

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
          for {line, _} <- malformed, do: TestShell.send_raw(shell, [line, "\n"])
          TestShell.send_raw(shell, ~s({"type":"future_kind"}\n))
          TestShell.event(shell, "after", %{})
          assert_receive {KestaShell, ^name, {:event, "after", %{}}}
        end)

      refute_received {KestaShell, ^name, {:event, _, _}}
      assert KestaShell.status(server: name).heartbeats == 0

      for {line, reason} <- Enum.uniq_by(malformed, &elem(&1, 1)) do
        assert log =~ "skipped a malformed line from the shell (#{reason}",
               "no log for #{inspect(line)}"
      end

      assert log_count(log, name, "skipped a malformed line") == length(malformed)
    end

    test "a line over max_line_bytes is dropped whole, with one warning, and the next one is read" do
      max = 64
      %{shell: shell, name: name} = start_kesta!(max_line_bytes: max)

      # An event line of exactly `size` bytes before its terminator.
      sized = fn id, size ->
        base = byte_size(TestShell.event_line("e", %{"id" => id, "pad" => ""})) - 1
        TestShell.event_line("e", %{"id" => id, "pad" => String.duplicate("p", size - base)})
      end

      log =
        capture_log(fn ->
          TestShell.send_raw(shell, sized.("at-limit", max))
          TestShell.send_raw(shell, String.replace_suffix(sized.("crlf", max), "\n", "\r\n"))
          TestShell.send_raw(shell, sized.("one-over", max + 1))

          # A long valid event, written in pieces with pauses, so the reader
          # sees it arrive over many reads.
          long = sized.("long", 200_000)

          for piece <- Enum.chunk_every(:binary.bin_to_list(long), 50_000) do
            TestShell.send_raw(shell, piece)
            Process.sleep(5)
          end

          TestShell.event(shell, "after", %{"id" => "next"})
          assert_receive {KestaShell, ^name, {:event, "after", %{"id" => "next"}}}
        end)

      assert_received {KestaShell, ^name, {:event, "e", %{"id" => "at-limit"}}}
      assert_received {KestaShell, ^name, {:event, "e", %{"id" => "crlf"}}}
      refute_received {KestaShell, ^name, {:event, _, _}}
      assert log_count(log, name, "dropped a line from the shell longer than 64 bytes") == 2
      assert KestaShell.status(server: name).connected
    end
  end

  describe "subscriptions" do
    test "subscribing twice is once; unsubscribing stops the messages" do
      %{shell: shell, name: name} = start_kesta!()
      assert :ok = KestaShell.subscribe(server: name)

      TestShell.event(shell, "one", %{})
      assert_receive {KestaShell, ^name, {:event, "one", %{}}}
      refute_receive {KestaShell, ^name, {:event, "one", _}}, 100

      assert :ok = KestaShell.unsubscribe(server: name)
      assert :ok = KestaShell.unsubscribe(server: name)
      TestShell.event(shell, "two", %{})
      refute_receive {KestaShell, ^name, _}, 200
    end

    test "every subscriber gets every event; a dead one is dropped" do
      %{shell: shell, name: name} = start_kesta!()
      test = self()

      subscriber = fn tag ->
        spawn(fn ->
          :ok = KestaShell.subscribe(server: name)
          send(test, {:subscribed, tag})

          receive do
            {KestaShell, ^name, {:event, event, _}} -> send(test, {tag, event})
          end
        end)
      end

      pids = for tag <- [:a, :b], do: subscriber.(tag)
      assert_receive {:subscribed, :a}
      assert_receive {:subscribed, :b}

      TestShell.event(shell, "first", %{})
      assert_receive {:a, "first"}
      assert_receive {:b, "first"}
      assert_receive {KestaShell, ^name, {:event, "first", _}}

      # Both ended after their first event.
      for pid <- pids, do: refute(Process.alive?(pid))
      eventually(fn -> map_size(:sys.get_state(name).subscribers) == 1 end)
      TestShell.event(shell, "second", %{})
      assert_receive {KestaShell, ^name, {:event, "second", _}}
    end

    test "the connection's coming and going reach subscribers" do
      %{shell: shell, name: name} = start_kesta!()

      for _round <- 1..3 do
        TestShell.disconnect(shell)
        assert_receive {KestaShell, ^name, :disconnected}
        assert %{connected: false} = KestaShell.status(server: name)
        :ok = TestShell.connect(shell)
        assert_receive {KestaShell, ^name, :connected}
        TestShell.event(shell, "menu_click", %{})
        assert_receive {KestaShell, ^name, {:event, "menu_click", _}}
      end
    end
  end

  describe "filtered subscriptions" do
    test "a process gets only the events it names, and the connection if it asks" do
      %{shell: shell, name: name} = start_kesta!()
      test = self()

      # Each subscriber forwards what it receives, tagged.
      subscriber = fn tag, opts ->
        spawn_link(fn ->
          :ok = KestaShell.subscribe(name, opts)
          send(test, {:subscribed, tag})
          forward(test, tag)
        end)

        assert_receive {:subscribed, ^tag}
      end

      subscriber.(:tray, events: [:tray_menu_click], connection: false)
      subscriber.(:by_string, events: ["menu_click", "error"])
      subscriber.(:connection_only, events: [])

      # One tray click is two events.
      TestShell.tray_click(shell, "hello")
      TestShell.event(shell, "error", %{"message" => "m"})
      TestShell.disconnect(shell)
      assert_receive {KestaShell, ^name, :disconnected}

      expected = [
        tray: [{:event, "tray_menu_click", %{"id" => "hello"}}],
        by_string: [
          {:event, "menu_click", %{"id" => "hello"}},
          {:event, "error", %{"message" => "m"}},
          :disconnected
        ],
        connection_only: [:disconnected]
      ]

      for {tag, messages} <- expected, message <- messages do
        assert_receive {^tag, {KestaShell, ^name, ^message}}
      end

      refute_receive {_tag, {KestaShell, _, _}}, 100
    end

    test "subscribing again replaces the filter" do
      %{shell: shell, name: name} = start_kesta!()
      :ok = KestaShell.subscribe(name, events: [:menu_click])
      TestShell.event(shell, "error", %{})
      TestShell.event(shell, "menu_click", %{"n" => 1})
      assert_receive {KestaShell, ^name, {:event, "menu_click", %{"n" => 1}}}
      refute_received {KestaShell, ^name, {:event, "error", _}}

      :ok = KestaShell.subscribe(name)
      TestShell.event(shell, "error", %{})
      assert_receive {KestaShell, ^name, {:event, "error", _}}
      assert map_size(:sys.get_state(name).subscribers) == 1
    end

    test "bad options raise ArgumentError naming the option" do
      %{name: name} = start_kesta!(connect: false)

      cases = [
        {[events: :menu_click], ~r/option :events: expected :all or a list of event names/},
        {[events: [1]], ~r/option :events/},
        {[events: [nil]], ~r/option :events/},
        {[connection: :yes], ~r/option :connection: expected a boolean/},
        {[topic: "x"], ~r/unknown subscribe\/2 option\(s\) \[:topic\]/},
        {[:events], ~r/expects a keyword list/}
      ]

      for {opts, message} <- cases do
        error = assert_raise ArgumentError, fn -> KestaShell.subscribe(name, opts) end
        assert error.message =~ message, "for #{inspect(opts)}: #{error.message}"
      end
    end
  end

  describe "instances" do
    test "every function takes the instance first, its pid, or the earlier server: option" do
      %{shell: shell, name: name} = start_kesta!()
      pid = GenServer.whereis(name)

      calls = [
        {"notify", fn -> KestaShell.notify(name, "first", "b") end},
        {"notify", fn -> KestaShell.notify(pid, "by pid", "b") end},
        {"notify", fn -> KestaShell.notify("earlier", "b", server: name) end},
        {"set_tray", fn -> KestaShell.set_tray(name, %{"tooltip" => "first"}) end},
        {"set_tray", fn -> KestaShell.set_tray(%{"tooltip" => "earlier"}, server: name) end},
        {"custom", fn -> KestaShell.send_command(name, "custom", [1, 2]) end},
        {"custom", fn -> KestaShell.send_command("custom", %{"e" => 1}, server: name) end}
      ]

      for {command, call} <- calls do
        assert call.() == :ok
        assert_command(shell, ^command, _)
      end

      assert KestaShell.status(name) == KestaShell.status(server: name)
      assert KestaShell.status(pid).connected

      for unsubscribe <- [
            fn -> KestaShell.unsubscribe(name) end,
            fn -> KestaShell.unsubscribe(server: name) end
          ] do
        :ok = KestaShell.subscribe(server: name)
        :ok = unsubscribe.()
        TestShell.event(shell, "after", %{})
        refute_receive {KestaShell, ^name, _}, 100
      end
    end

    test "something that is no instance raises ArgumentError" do
      for call <- [
            fn -> KestaShell.notify("title", "body", "not an instance") end,
            fn -> KestaShell.status(nil) end,
            fn -> KestaShell.subscribe({:local, :x}) end,
            fn -> KestaShell.send_command(%{}, "name", %{}) end
          ] do
        assert_raise ArgumentError, ~r/expected a KestaShell instance/, call
      end
    end

    test "without one, a process outside any handler reaches the instance named KestaShell" do
      %{shell: shell} = start_kesta!(name: KestaShell)
      assert :ok = KestaShell.notify("to the default", "b")
      assert_command(shell, "notify", %{"title" => "to the default"})
      assert KestaShell.status().connected
    end
  end

  describe "handler" do
    test "gets events in order and the connection; one that raises is logged and the next event still arrives" do
      log =
        capture_log(fn ->
          %{shell: shell} = start_kesta!(handler: {KestaShell.TestHandler, self()})
          assert_receive {:kesta_connection, :connected}

          for id <- 1..50 do
            if id == 25, do: TestShell.event(shell, "boom", %{})
            TestShell.event(shell, "menu_click", %{"id" => id})
          end

          for id <- 1..50, do: assert_receive({:kesta_event, "menu_click", %{"id" => ^id}})

          TestShell.disconnect(shell)
          assert_receive {:kesta_connection, :disconnected}
        end)

      assert log =~ "KestaShell.TestHandler.handle_event failed"
      assert log =~ "handler failure on purpose"
    end

    test "may send commands itself" do
      %{shell: shell, name: name} = start_kesta!(handler: {KestaShell.TestHandler, self()})
      TestShell.event(shell, "echo", %{"text" => "hi", "server" => Atom.to_string(name)})
      assert_receive {:kesta_echo, :ok}
      assert_command(shell, "notify", %{"title" => "echo", "body" => "hi"})
    end

    test "a slow one delays neither heartbeats, nor subscribers, nor commands" do
      %{shell: shell, name: name} = start_kesta!(handler: {KestaShell.TestHandler, self()})

      TestShell.event(shell, "slow", %{"ms" => 1500})
      for _ <- 1..5, do: TestShell.heartbeat(shell)
      TestShell.event(shell, "behind", %{})

      # All well before the handler is done.
      assert_receive {KestaShell, ^name, {:event, "behind", %{}}}, 500
      assert %{heartbeats: 5} = KestaShell.status(server: name)
      assert :ok = KestaShell.notify("t", "b", server: name)
      assert_command(shell, "notify", %{"title" => "t"}, 500)
      refute_received {:kesta_event, "slow", :done}

      # And the handler's own order holds.
      assert_receive {:kesta_event, "slow", :done}, 3000
      assert_receive {:kesta_event, "behind", %{}}
    end

    test "is told of the disconnection when the library stops while connected" do
      %{name: name} = start_kesta!(handler: {KestaShell.TestHandler, self()})
      assert_receive {:kesta_connection, :connected}
      :ok = stop_supervised({KestaShell, name})
      assert_receive {:kesta_connection, :disconnected}
    end

    test "its argument stays out of status and crash reports" do
      secret = "handler-argument-#{System.unique_integer([:positive])}"

      %{shell: shell, name: name} =
        start_kesta!(handler: {KestaShell.TestHandler, {self(), secret}})

      [runner] =
        for {KestaShell.HandlerRunner, pid, _, _} <-
              Supervisor.which_children(parent_of(name)),
            do: pid

      assert inspect(:sys.get_status(runner), limit: :infinity) =~ "redacted"
      refute inspect(:sys.get_status(runner), limit: :infinity) =~ secret
      refute inspect(:sys.get_status(name), limit: :infinity) =~ secret

      log =
        capture_log(fn ->
          TestShell.event(shell, "link_crash", %{})
          assert_receive {:kesta_connection, :disconnected}
          eventually(fn -> not Process.alive?(runner) end)
        end)

      assert log =~ "terminating"
      refute log =~ secret

      # Started again, the handler goes on with the next event.
      TestShell.event(shell, "menu_click", %{"after" => "restart"})
      assert_receive {:kesta_event, "menu_click", %{"after" => "restart"}}
    end
  end

  describe "commands" do
    test "each command arrives as one exact JSON line" do
      %{shell: shell, name: name} = start_kesta!(deliver: :lines)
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
        assert_receive {TestShell, ^shell, {:line, ^expected}}
      end
    end

    test "a payload that cannot be encoded is refused and nothing is written" do
      %{shell: shell, name: name} = start_kesta!()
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
      assert_command(shell, "good", %{})
      refute_received {TestShell, ^shell, {:command, "bad", _}}
    end

    test "without a shell, commands return {:error, :not_connected}" do
      %{shell: shell, name: name} = start_kesta!(connect: false)
      assert KestaShell.notify("t", "b", server: name) == {:error, :not_connected}

      :ok = TestShell.connect(shell)
      assert_receive {KestaShell, ^name, :connected}
      TestShell.disconnect(shell)
      assert_receive {KestaShell, ^name, :disconnected}
      assert KestaShell.set_tray(%{}, server: name) == {:error, :not_connected}
    end

    test "commands from concurrent callers arrive as whole lines, each caller's in order" do
      %{shell: shell, name: name} = start_kesta!()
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
          assert_receive {TestShell, ^shell,
                          {:command, "bulk", %{"caller" => c, "seq" => s, "filler" => ^filler}}},
                         5000

          {c, s}
        end

      Task.await_many(tasks, 10_000)

      for caller <- 1..8 do
        assert for({^caller, seq} <- received, do: seq) == Enum.to_list(1..25)
      end
    end

    test "a shell that stops reading stalls neither status nor heartbeats; commands fail as documented" do
      send_timeout = 600

      %{shell: shell, name: name} =
        start_kesta!(send_timeout: send_timeout, max_queued_commands: 4)

      TestShell.pause_reading(shell)
      filler = String.duplicate("z", 64_000)

      log =
        capture_log(fn ->
          senders =
            for n <- 1..40 do
              Task.async(fn ->
                started = System.monotonic_time(:millisecond)
                result = KestaShell.send_command("big", %{"n" => n, "f" => filler}, server: name)
                {result, System.monotonic_time(:millisecond) - started}
              end)
            end

          # Meanwhile the server reads heartbeats and answers at once.
          for beat <- 1..5 do
            TestShell.heartbeat(shell)
            {micros, status} = :timer.tc(fn -> KestaShell.status(server: name) end)
            assert micros < 100_000, "status took #{micros} µs"
            assert status.connected
            assert status.queued_commands <= 4
            eventually(fn -> KestaShell.status(server: name).heartbeats == beat end)
          end

          results = Task.await_many(senders, 5 * send_timeout)
          outcomes = results |> Enum.map(&elem(&1, 0)) |> Enum.frequencies()

          # The socket's buffers take a few; the queue holds four more; the
          # rest are refused at once. None is told :not_connected.
          assert Map.keys(outcomes) --
                   [:ok, {:error, :queue_full}, {:error, :timeout}, {:error, :closed}] ==
                   []

          assert outcomes[{:error, :queue_full}] > 0
          assert outcomes[{:error, :timeout}] > 0

          # Every caller was answered within about two send timeouts.
          for {_result, waited} <- results, do: assert(waited < 2 * send_timeout + 500)
        end)

      assert log =~ "writing to the shell failed (:timeout); closing the connection"
      assert_receive {KestaShell, ^name, :disconnected}

      # The shell comes back, and commands go out again.
      :ok = TestShell.connect(shell)
      assert_receive {KestaShell, ^name, :connected}
      assert :ok = KestaShell.notify("back", "again", server: name)
      assert_command(shell, "notify", %{"title" => "back"})
    end
  end

  describe "the test shell" do
    test "connect returns once its instance has the connection, again after a disconnect" do
      %{shell: shell, name: name} = start_kesta!(connect: false)
      assert TestShell.instance(shell) == name

      for round <- 1..30 do
        :ok = TestShell.connect(shell)
        # At once, with no wait for the connection's message.
        assert KestaShell.notify(name, "round", "#{round}") == :ok
        assert_command(shell, "notify", %{"body" => _})
        if rem(round, 2) == 0, do: TestShell.disconnect(shell)
      end
    end
  end

  describe "stray messages" do
    test "are logged once and ignored; the connection stays" do
      %{shell: shell, name: name} = start_kesta!()
      pid = GenServer.whereis(name)

      log =
        capture_log(fn ->
          send(pid, {:unexpected, "one"})
          send(pid, {:unexpected, "two"})
          send(pid, :another)
          TestShell.event(shell, "after", %{})
          assert_receive {KestaShell, ^name, {:event, "after", %{}}}
        end)

      assert log_count(log, name, "ignored an unexpected message") == 1
      assert log =~ ~s({:unexpected, "one"})
      assert GenServer.whereis(name) == pid
      assert KestaShell.status(server: name).connected
    end
  end

  describe "watchdog" do
    # Armed in the test VM with `watchdog: true`; standard input, which the
    # test run may well have at end of file, is left to the tests in other
    # VMs.
    setup do
      test = self()
      %{on_shell_gone: fn reason -> send(test, {:shell_gone, reason}) end}
    end

    test "heartbeat silence calls on_shell_gone once, whether or not the connection stays open",
         %{on_shell_gone: on_shell_gone} do
      for close_connection? <- [false, true] do
        %{shell: shell} =
          start_kesta!(
            watchdog: true,
            watch_stdin: false,
            heartbeat_timeout: 300,
            on_shell_gone: on_shell_gone
          )

        TestShell.heartbeat(shell)
        if close_connection?, do: TestShell.disconnect(shell)

        assert_receive {:shell_gone, :heartbeat_timeout}, 3000

        # Once gone, a late heartbeat and more silence change nothing.
        unless close_connection?, do: TestShell.heartbeat(shell)
        refute_receive {:shell_gone, _}, 700
      end
    end

    test "does not fire while heartbeats flow, fires once they stop",
         %{on_shell_gone: on_shell_gone} do
      # Generous: on a loaded machine the test shell itself may be held up
      # for several hundred milliseconds.
      timeout = 1000

      %{shell: shell, name: name} =
        start_kesta!(
          watchdog: true,
          watch_stdin: false,
          heartbeat_timeout: timeout,
          on_shell_gone: on_shell_gone
        )

      TestShell.start_heartbeats(shell, 50)

      # Well past the timeout, with heartbeats all along.
      refute_receive {:shell_gone, _}, 2500
      assert %{heartbeats: count, last_heartbeat_ms_ago: ago} = KestaShell.status(server: name)
      assert count >= 3
      assert ago < timeout

      TestShell.stop_heartbeats(shell)
      assert_receive {:shell_gone, :heartbeat_timeout}, 3000
    end

    test "never fires before the first heartbeat, when off, or in a VM the shell did not start",
         %{on_shell_gone: on_shell_gone} do
      cases = [
        {"no heartbeat yet", [watchdog: true, watch_stdin: false], 0, true},
        {"watchdog: false", [watchdog: false], 1, false},
        {"watchdog: :auto, not started by the shell", [watchdog: :auto], 1, false}
      ]

      refute KestaShell.started_by_shell?()

      for {label, opts, heartbeats, armed} <- cases do
        %{shell: shell, name: name} =
          start_kesta!(opts ++ [heartbeat_timeout: 200, on_shell_gone: on_shell_gone])

        assert KestaShell.status(server: name).watchdog == armed, label
        for _ <- List.duplicate(:beat, heartbeats), do: TestShell.heartbeat(shell)
        refute_receive {:shell_gone, _}, 800, label
      end
    end

    test "a failing on_shell_gone is logged and does not take the channel down" do
      %{shell: shell, name: name} =
        start_kesta!(
          watchdog: true,
          watch_stdin: false,
          heartbeat_timeout: 200,
          on_shell_gone: fn _ -> raise "cleanup failed" end
        )

      log =
        capture_log(fn ->
          TestShell.heartbeat(shell)
          eventually(fn -> (KestaShell.status(server: name).last_heartbeat_ms_ago || 0) > 400 end)
          TestShell.event(shell, "still", %{})
          assert_receive {KestaShell, ^name, {:event, "still", %{}}}
        end)

      assert log =~ "#{inspect(name)}: the shell is gone (no heartbeat for"
      assert log =~ "on_shell_gone failed"
      assert log =~ "cleanup failed"
    end
  end

  describe "protocol" do
    test "decodes the shell's lines and encodes commands as one sorted line" do
      assert Protocol.decode_line(~s({"type":"heartbeat"})) == :heartbeat

      assert Protocol.decode_line(
               ~s({"name":"menu_click","payload":{"id":"quit"},"type":"event"})
             ) ==
               {:event, "menu_click", %{"id" => "quit"}}

      assert Protocol.encode_command("notify", %{title: "Hi", body: nil}) ==
               {:ok,
                ~s({"name":"notify","payload":{"body":null,"title":"Hi"},"type":"command"}\n)}
    end
  end

  defp forward(test, tag) do
    receive do
      message -> send(test, {tag, message})
    end

    forward(test, tag)
  end

  defp parent_of(name) do
    {:dictionary, dictionary} = Process.info(GenServer.whereis(name), :dictionary)
    [parent | _] = Keyword.fetch!(dictionary, :"$ancestors")
    parent
  end
end
