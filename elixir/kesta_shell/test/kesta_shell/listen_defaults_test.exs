defmodule KestaShell.ListenDefaultsTest do
  # Changes the kernel's global default listen options: not async.
  use KestaShell.Case, async: false

  setup do
    previous = Application.fetch_env(:kernel, :inet_default_listen_options)

    on_exit(fn ->
      case previous do
        {:ok, value} -> Application.put_env(:kernel, :inet_default_listen_options, value)
        :error -> Application.delete_env(:kernel, :inet_default_listen_options)
      end
    end)
  end

  test "the channel works when the application sets TCP listen defaults for its own servers" do
    # nodelay as an HTTP server sets it, plus settings that would change how
    # lines are read if they leaked into the Unix socket.
    Application.put_env(:kernel, :inet_default_listen_options,
      nodelay: true,
      mode: :list,
      packet: :line,
      active: true,
      buffer: 16
    )

    %{path: path, name: name} = start_kesta!(max_line_bytes: 100)
    sock = FakeShell.connect!(path)
    assert_receive {:kesta_connection, :connected}

    long_event = FakeShell.event_line("e", %{"pad" => String.duplicate("x", 40)})
    FakeShell.send_raw(sock, [long_event, FakeShell.event_line("f", %{})])
    assert_receive {:kesta_event, "e", %{"pad" => _}}
    assert_receive {:kesta_event, "f", %{}}

    assert :ok = KestaShell.notify("a", "b", server: name)

    assert {:ok, ~s({"name":"notify","payload":{"body":"b","title":"a"},"type":"command"}\n)} =
             FakeShell.recv_line(sock)
  end
end
