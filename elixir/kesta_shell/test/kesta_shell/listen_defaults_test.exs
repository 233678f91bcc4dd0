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

    %{shell: shell, name: name} = start_kesta!(max_line_bytes: 100, deliver: :lines)

    long_event = TestShell.event_line("e", %{"pad" => String.duplicate("x", 40)})
    TestShell.send_raw(shell, [long_event, TestShell.event_line("f", %{})])
    assert_receive {KestaShell, ^name, {:event, "e", %{"pad" => _}}}
    assert_receive {KestaShell, ^name, {:event, "f", %{}}}

    assert :ok = KestaShell.notify("a", "b", server: name)

    assert_receive {TestShell, ^shell,
                    {:line,
                     ~s({"name":"notify","payload":{"body":"b","title":"a"},"type":"command"}\n)}}
  end
end
