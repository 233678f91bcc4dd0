defmodule KestaShell.HTTPTest do
  use ExUnit.Case, async: true

  import ExUnit.CaptureLog

  defmodule Web do
    @behaviour KestaShell.HTTP

    @impl true
    def handle_request(%{path: "/raise"}, _arg), do: raise("boom")
    def handle_request(%{path: "/nonsense"}, _arg), do: :nonsense

    def handle_request(%{path: "/raw"}, _arg) do
      {:raw, &:gen_tcp.send(&1, "HTTP/1.1 299 Raw\r\nconnection: close\r\n\r\nwritten itself")}
    end

    def handle_request(request, tag) do
      %{method: method, path: path, query: query, headers: headers, body: body} = request
      text = "#{tag} #{method} #{path} #{inspect(query)} #{headers["x-test"]} #{body}"
      {200, [{"content-type", "text/plain"}, {"x-answer", "yes"}], [text]}
    end
  end

  setup do
    {port, pid} = start_server!(handler: {Web, "tagged"})
    %{port: port, pid: pid}
  end

  test "answers through the callback: method, path, query, headers, body, and HEAD without a body",
       %{port: port} do
    for {method, path, headers, body, status, expected} <- [
          {"GET", "/", [], "", 200, "tagged GET / nil  "},
          {"GET", "/a/b?x=1&y=2", [{"x-test", "h"}], "", 200, "tagged GET /a/b \"x=1&y=2\" h "},
          {"POST", "/post", [], "payload", 200, "tagged POST /post nil  payload"},
          {"HEAD", "/", [], "", 200, ""},
          {"GET", "/raw", [], "", 299, "written itself"}
        ] do
      response = request(port, method, path, headers, body)
      assert response.status == status, "#{method} #{path}"
      assert response.body == expected, "#{method} #{path}"
    end

    # HEAD tells the length of the body it leaves out.
    head = request(port, "HEAD", "/", [], "")
    assert head.headers["content-length"] == "#{byte_size("tagged HEAD / nil  ")}"
    assert head.headers["x-answer"] == "yes"
  end

  test "only its own Host: a page elsewhere pointing its name at 127.0.0.1 is refused",
       %{port: port} do
    for {host, status} <- [
          {"127.0.0.1:#{port}", 200},
          {"LocalHost:#{port}", 200},
          {"evil.example:#{port}", 403},
          {"127.0.0.1:#{port + 1}", 403},
          {nil, 403}
        ] do
      assert request(port, "GET", "/", [], "", host: host).status == status, inspect(host)
    end
  end

  test "a callback that raises or returns something else is logged and answered 500",
       %{port: port} do
    for {path, logged} <- [
          {"/raise", ~r/Web.handle_request\/2 failed for GET \/raise: .*boom/s},
          {"/nonsense", ~r/returned :nonsense, expected \{status, headers, body\}/}
        ] do
      log = capture_log(fn -> assert request(port, "GET", path, [], "").status == 500 end)
      assert log =~ logged
    end
  end

  test "a port in use is an error of its own" do
    {:ok, taken} = :gen_tcp.listen(0, ip: {127, 0, 0, 1})
    {:ok, port} = :inet.port(taken)
    spec = Supervisor.child_spec({KestaShell.HTTP, port: port, handler: Web}, id: :taken)
    assert {:error, {{:listen, :eaddrinuse}, _child}} = start_supervised(spec)
  end

  test "bad options raise, naming the option" do
    for {opts, message} <- [
          {[handler: Web], ~r/needs the option :port/},
          {[port: 1], ~r/needs the option :handler/},
          {[port: 0, handler: Web], ~r/option :port: expected an integer from 1 to 65535/},
          {[port: "80", handler: Web], ~r/option :port/},
          {[port: 1, handler: String], ~r/implements KestaShell.HTTP \(handle_request\/2\)/},
          {[port: 1, handler: Web, max_body_bytes: 0], ~r/option :max_body_bytes/},
          {[port: 1, handler: Web, check_host: :no], ~r/option :check_host/},
          {[port: 1, handler: Web, other: 1], ~r/unknown KestaShell.HTTP option\(s\) \[:other\]/}
        ] do
      assert_raise ArgumentError, message, fn -> KestaShell.HTTP.child_spec(opts) end
    end
  end

  # A free port may be taken by another test before the server binds it.
  defp start_server!(opts, attempts \\ 3) do
    {:ok, socket} = :gen_tcp.listen(0, ip: {127, 0, 0, 1})
    {:ok, port} = :inet.port(socket)
    :gen_tcp.close(socket)
    spec = Supervisor.child_spec({KestaShell.HTTP, [port: port] ++ opts}, id: port)

    case start_supervised(spec) do
      {:ok, pid} -> {port, pid}
      {:error, _} when attempts > 1 -> start_server!(opts, attempts - 1)
    end
  end

  defp request(port, method, path, headers, body, opts \\ []) do
    host = Keyword.get(opts, :host, "127.0.0.1:#{port}")
    {:ok, socket} = :gen_tcp.connect({127, 0, 0, 1}, port, [:binary, active: false])

    lines =
      [if(host, do: {"host", host}), {"content-length", "#{byte_size(body)}"} | headers]
      |> Enum.reject(&is_nil/1)
      |> Enum.map(fn {k, v} -> [k, ": ", v, "\r\n"] end)

    :ok = :gen_tcp.send(socket, [method, " ", path, " HTTP/1.0\r\n", lines, "\r\n", body])
    response = recv_all(socket, "")
    [head, body] = String.split(response, "\r\n\r\n", parts: 2)
    [status_line | header_lines] = String.split(head, "\r\n")
    [_version, status | _] = String.split(status_line, " ", parts: 3)

    headers =
      Map.new(header_lines, fn line ->
        [k, v] = String.split(line, ":", parts: 2)
        {String.downcase(k), String.trim(v)}
      end)

    %{status: String.to_integer(status), headers: headers, body: body}
  end

  defp recv_all(socket, acc) do
    case :gen_tcp.recv(socket, 0, 5_000) do
      {:ok, data} -> recv_all(socket, acc <> data)
      {:error, :closed} -> acc
    end
  end
end
