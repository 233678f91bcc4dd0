defmodule KestaReference.HTTPTest do
  use KestaReference.BackendCase, async: true

  setup do
    %{backend: start_backend()}
  end

  describe "Host header" do
    test "names this server, or the request is refused whatever it asks", %{backend: b} do
      port = b.port

      for {host, expected} <- [
            {"127.0.0.1:#{port}", 200},
            {"localhost:#{port}", 200},
            {"LocalHost:#{port}", 200},
            {"127.0.0.1", 403},
            {"localhost", 403},
            {"127.0.0.1:#{port + 1}", 403},
            {"evil.example:#{port}", 403},
            {"127.0.0.1:#{port}.evil.example", 403},
            {"127.0.0.1:#{port}@evil.example", 403},
            {"[::1]:#{port}", 403}
          ],
          path <- ["/", "/api/state", "/nowhere"] do
        expected = if expected == 200 and path == "/nowhere", do: 404, else: expected
        response = request(b, "GET", path, host: host)
        assert response.status == expected, "Host #{host} on #{path}: #{response.status}"

        if expected == 403 do
          assert json!(response.body) == %{"error" => "host_not_allowed"}
        end
      end
    end

    test "a request without one is refused", %{backend: b} do
      response = request(b, "GET", "/", host: nil, version: "HTTP/1.0")
      assert response.status == 403
    end

    test "is checked before the token", %{backend: b} do
      response =
        request(b, "POST", "/api/tray",
          host: "evil.example:#{b.port}",
          headers: [{"x-kesta-token", b.token}]
        )

      assert response.status == 403
      assert json!(response.body) == %{"error" => "host_not_allowed"}
    end
  end

  describe "token" do
    test "every POST must carry this run's token", %{backend: b} do
      other_run = KestaReference.Token.generate()

      for {headers, expected} <- [
            {[], 403},
            {[{"x-kesta-token", ""}], 403},
            {[{"x-kesta-token", "wrong"}], 403},
            {[{"x-kesta-token", other_run}], 403},
            {[{"x-kesta-token", String.downcase(b.token)}], 403},
            {[{"x-other-token", b.token}], 403},
            {[{"X-Kesta-Token", b.token}], 409}
          ],
          path <- ["/api/notify", "/api/tray"] do
        response = request(b, "POST", path, headers: headers)
        assert response.status == expected, "#{inspect(headers)} on #{path}"

        if expected == 403 do
          assert json!(response.body) == %{"error" => "forbidden"}
        end
      end
    end

    test "is required for any method that may change state, whatever the path", %{backend: b} do
      for method <- ["POST", "PUT", "DELETE", "PATCH"] do
        assert request(b, method, "/nowhere").status == 403
        assert request(b, method, "/nowhere", headers: [{"x-kesta-token", b.token}]).status == 404
      end
    end

    test "is the one the page carries", %{backend: b} do
      %{status: 200, body: page} = request(b, "GET", "/")
      [_, token] = Regex.run(~r/<meta name="kesta-token" content="([^"]+)">/, page)
      assert token == b.token
    end
  end

  describe "routes" do
    test "GET / is the page, with its policy and its drag region", %{backend: b} do
      %{status: 200, headers: headers, body: page} = request(b, "GET", "/")
      assert headers["content-type"] == "text/html; charset=utf-8"
      assert headers["cache-control"] == "no-store"
      assert headers["content-security-policy"] =~ "default-src 'none'"
      assert String.to_integer(headers["content-length"]) == byte_size(page)

      # One element carries the drag attribute, and it is not a button.
      assert [_one] = Regex.scan(~r/<[^>]*data-kesta-drag-region[^>]*>/, page)
      refute page =~ ~r/<button[^>]*data-kesta-drag-region/
      assert page =~ ~r/<header[^>]*data-kesta-drag-region/
      assert page =~ "Send notification"
      assert page =~ "Show tray"
      assert page =~ ~s(<p class="greeting" id="greeting">Hello from the reference backend</p>)
      # Nothing from elsewhere: no absolute URL outside the page's own text.
      refute page =~ ~r/(src|href)="(https?:)?\/\//
    end

    test "the page's inline style and script are the ones its policy allows", %{backend: b} do
      %{headers: headers, body: page} = request(b, "GET", "/")
      policy = headers["content-security-policy"]

      for {tag, directive} <- [{"style", "style-src"}, {"script", "script-src"}] do
        [_, inline] = Regex.run(~r/<#{tag}>(.*)<\/#{tag}>/s, page)
        hash = Base.encode64(:crypto.hash(:sha256, inline))
        assert policy =~ "#{directive} 'sha256-#{hash}'"
      end
    end

    test "the greeting from the configuration shows as text" do
      b = start_backend(greeting: ~s(Grüße <b>"bold"</b> & co))
      %{status: 200, body: page} = request(b, "GET", "/")
      assert page =~ "Grüße &lt;b&gt;&quot;bold&quot;&lt;/b&gt; &amp; co"
    end

    test "GET /api/state before any shell", %{backend: b} do
      response = request(b, "GET", "/api/state")
      assert response.status == 200
      assert response.headers["content-type"] == "application/json"

      assert json!(response.body) == %{
               "channel" => %{"connected" => false, "heartbeats" => 0},
               "events" => []
             }
    end

    test "commands answer 409 not_connected without a shell", %{backend: b} do
      for path <- ["/api/notify", "/api/tray"] do
        response = post(b, path)
        assert response.status == 409
        assert json!(response.body) == %{"error" => "not_connected"}
      end
    end

    test "unknown paths are 404, query strings are ignored", %{backend: b} do
      assert request(b, "GET", "/api").status == 404
      assert request(b, "GET", "/api/state/").status == 404
      assert request(b, "GET", "/index.html").status == 404
      assert json!(request(b, "GET", "/x").body) == %{"error" => "not_found"}
      assert request(b, "GET", "/api/state?since=3").status == 200
    end

    test "a known path with the wrong method is 405 with Allow", %{backend: b} do
      for {method, path, allow} <- [
            {"GET", "/api/notify", "POST"},
            {"GET", "/api/tray", "POST"},
            {"POST", "/api/events", "GET"},
            {"POST", "/", "GET, HEAD"},
            {"POST", "/api/state", "GET, HEAD"}
          ] do
        response = request(b, method, path, headers: [{"x-kesta-token", b.token}])
        assert {response.status, response.headers["allow"]} == {405, allow}, "#{method} #{path}"
      end
    end

    test "HEAD tells the length of the body it leaves out", %{backend: b} do
      %{body: page} = request(b, "GET", "/")
      {:ok, socket} = :gen_tcp.connect({127, 0, 0, 1}, b.port, [:binary, active: false])
      :ok = :gen_tcp.send(socket, encode_request(b.port, "HEAD", "/"))
      # A body would be read as the start of a second answer: ask for another.
      :ok = :gen_tcp.send(socket, encode_request(b.port, "GET", "/api/state"))
      {:ok, data} = recv_until(socket, "\"events\"")
      :gen_tcp.close(socket)

      [head, _second] = String.split(data, "\r\n\r\n", parts: 2)
      assert head =~ "HTTP/1.1 200"
      assert head =~ "Content-Length: #{byte_size(page)}"
      refute data =~ "<!doctype html>"
    end
  end

  describe "POST /api/notify body" do
    for {body, expected} <- [
          {"{", "invalid_json"},
          {"[1,2]", "body_not_an_object"},
          {"\"text\"", "body_not_an_object"},
          {~s({"title": 3}), "title_not_a_string"},
          {~s({"body": ["x"]}), "body_not_a_string"}
        ] do
      test "refuses #{inspect(body)} with 400 #{expected}", %{backend: b} do
        response = post(b, "/api/notify", unquote(body))
        assert response.status == 400
        assert json!(response.body) == %{"error" => unquote(expected)}
      end
    end

    test "larger than 64 KiB is refused by the server", %{backend: b} do
      body = ~s({"title":"t","body":") <> String.duplicate("x", 70_000) <> ~s("})
      assert post(b, "/api/notify", body).status == 413
    end
  end

  describe "GET /api/events" do
    test "pushes a snapshot, then each event and each change of the channel", %{backend: b} do
      shell = connect_shell(b)
      eventually(fn -> KestaShell.status(server: b.shell).connected end)
      TestShell.event(shell, "menu_click", %{"id" => "before"})
      eventually(fn -> length(state(b)["events"]) == 1 end)

      stream = open_stream(b)
      assert stream.status == 200
      assert stream.headers["content-type"] == "text/event-stream"
      assert stream.headers["cache-control"] == "no-store"
      refute Map.has_key?(stream.headers, "content-length")

      {"snapshot", snapshot, stream} = next_event(stream)

      assert snapshot == %{
               "channel" => %{"connected" => true},
               "events" => [
                 %{"seq" => 1, "name" => "menu_click", "payload" => %{"id" => "before"}}
               ]
             }

      TestShell.event(shell, "tray_menu_click", %{"id" => "open"})

      {"shell_event", event, stream} = next_event(stream)
      assert event == %{"seq" => 2, "name" => "tray_menu_click", "payload" => %{"id" => "open"}}

      TestShell.disconnect(shell)
      {"channel", %{"connected" => false}, stream} = next_event(stream)
      :ok = TestShell.connect(shell)
      {"channel", %{"connected" => true}, _stream} = next_event(stream)
    end

    test "several pages each get every event; one that leaves is dropped", %{backend: b} do
      shell = connect_shell(b)
      # The store has taken in the connection before the pages open their
      # streams, so its "channel" change is in their snapshots, not pushed
      # after them.
      eventually(fn -> state(b)["channel"]["connected"] end)
      streams = for _ <- 1..3, do: open_stream(b)
      streams = for s <- streams, do: elem(next_event(s), 2)

      TestShell.event(shell, "menu_click", %{"n" => 1})
      streams = for s <- streams, do: assert_event(s, "shell_event", %{"seq" => 1})

      [gone | staying] = streams
      :gen_tcp.close(gone.socket)
      eventually(fn -> map_size(:sys.get_state(b.store).listeners) == 2 end)

      TestShell.event(shell, "menu_click", %{"n" => 2})
      for s <- staying, do: assert_event(s, "shell_event", %{"seq" => 2})
    end

    test "ends with the server: the handler of an open stream goes with its shutdown",
         %{backend: b} do
      stream = open_stream(b)
      {"snapshot", _snapshot, _stream} = next_event(stream)
      [handler] = Map.keys(:sys.get_state(b.store).listeners)
      ref = Process.monitor(handler)

      :ok = Supervisor.terminate_child(b.tree, KestaReference.HTTP)

      # A handler that kept the shutdown waiting in its mailbox would be
      # killed once the connection supervisor's grace period is over.
      assert_receive {:DOWN, ^ref, :process, ^handler, :shutdown}
    end

    test "keeps the Host check", %{backend: b} do
      response = request(b, "GET", "/api/events", host: "evil.example:#{b.port}")
      assert response.status == 403
      assert json!(response.body) == %{"error" => "host_not_allowed"}
    end
  end

  defp assert_event(stream, name, fields) do
    {^name, data, stream} = next_event(stream)
    assert Map.take(data, Map.keys(fields)) == fields
    stream
  end

  # Opens an event stream on a connection of its own and reads the answer's
  # head.
  defp open_stream(b) do
    {:ok, socket} = :gen_tcp.connect({127, 0, 0, 1}, b.port, [:binary, active: false])
    :ok = :gen_tcp.send(socket, encode_request(b.port, "GET", "/api/events"))
    {head, rest} = recv_head(socket, "")
    [status_line | lines] = String.split(head, "\r\n")
    [_version, status | _] = String.split(status_line, " ", parts: 3)

    headers =
      Map.new(lines, fn line ->
        [name, value] = String.split(line, ":", parts: 2)
        {String.downcase(name), String.trim(value)}
      end)

    %{socket: socket, status: String.to_integer(status), headers: headers, buffer: rest}
  end

  defp recv_head(socket, buffer) do
    case :binary.split(buffer, "\r\n\r\n") do
      [head, rest] ->
        {head, rest}

      [_] ->
        {:ok, data} = :gen_tcp.recv(socket, 0, 5_000)
        recv_head(socket, buffer <> data)
    end
  end

  # The next event of the stream: {name, decoded data, stream}.
  defp next_event(stream) do
    case :binary.split(stream.buffer, "\n\n") do
      [block, rest] ->
        fields =
          for line <- String.split(block, "\n"), not String.starts_with?(line, ":"), into: %{} do
            [field, value] = String.split(line, ": ", parts: 2)
            {field, value}
          end

        {fields["event"], json!(fields["data"]), %{stream | buffer: rest}}

      [_] ->
        {:ok, data} = :gen_tcp.recv(stream.socket, 0, 5_000)
        next_event(%{stream | buffer: stream.buffer <> data})
    end
  end

  test "keep-alive requests are answered without waiting for delayed ACKs", %{backend: b} do
    # Without TCP_NODELAY, each answer's body waits for the client's ACK of
    # its header: about 40 ms on every request after the first.
    {:ok, socket} =
      :gen_tcp.connect({127, 0, 0, 1}, b.port, [:binary, active: false, nodelay: true])

    timings =
      for _ <- 1..15 do
        started = System.monotonic_time(:microsecond)
        :ok = :gen_tcp.send(socket, encode_request(b.port, "GET", "/api/state"))
        assert %{status: 200} = read_response(socket)
        System.monotonic_time(:microsecond) - started
      end

    :gen_tcp.close(socket)
    median = timings |> Enum.sort() |> Enum.at(7)
    assert median < 15_000, "median #{median} µs over #{inspect(timings)}"
  end

  defp recv_until(socket, marker, buffer \\ "") do
    if String.contains?(buffer, marker) do
      {:ok, buffer}
    else
      with {:ok, data} <- :gen_tcp.recv(socket, 0, 5_000) do
        recv_until(socket, marker, buffer <> data)
      end
    end
  end
end
