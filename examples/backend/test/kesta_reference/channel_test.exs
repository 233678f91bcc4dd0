defmodule KestaReference.ChannelTest do
  # The page and the shell's side of the channel together: a fake shell
  # connects to the backend's socket, and the test watches both ends.
  use KestaReference.BackendCase, async: true

  alias KestaReference.EventStore

  setup do
    backend = start_backend()
    shell = connect_shell(backend)
    eventually(fn -> state(backend)["channel"]["connected"] end)
    %{backend: backend, shell: shell}
  end

  test "the state shows the connection and counts heartbeats", %{backend: b, shell: shell} do
    for _ <- 1..3, do: shell_send(shell, %{"type" => "heartbeat"})
    assert eventually(fn -> state(b)["channel"] == %{"connected" => true, "heartbeats" => 3} end)

    :gen_tcp.close(shell)
    eventually(fn -> state(b)["channel"]["connected"] == false end)
  end

  test "the shell's events are listed oldest first with increasing seq", %{backend: b, shell: s} do
    sent = [
      {"menu_click", %{"id" => "about"}},
      {"tray_menu_click", %{"id" => "open"}},
      {"error", %{"message" => "Unknown desktop command: x"}},
      {"menu_click", %{"id" => nil}}
    ]

    for {name, payload} <- sent do
      shell_send(s, %{"type" => "event", "name" => name, "payload" => payload})
    end

    events = eventually(fn -> match?([_, _, _, _], state(b)["events"]) && state(b)["events"] end)

    assert events ==
             for(
               {{name, payload}, seq} <- Enum.with_index(sent, 1),
               do: %{"seq" => seq, "name" => name, "payload" => payload}
             )
  end

  test "POST /api/notify sends the notify command", %{backend: b, shell: shell} do
    for {body, title, text} <- [
          {~s({"title":"Saved","body":"report.pdf"}), "Saved", "report.pdf"},
          {~s({"title":"Only a title"}), "Only a title", "Hello from the reference backend"},
          {"", "Kesta", "Hello from the reference backend"},
          {~s({"title":null,"body":"x"}), "Kesta", "x"}
        ] do
      response = post(b, "/api/notify", body)
      assert {response.status, json!(response.body)} == {200, %{"ok" => true}}

      assert shell_receive(shell) == %{
               "type" => "command",
               "name" => "notify",
               "payload" => %{"title" => title, "body" => text}
             }
    end
  end

  test "POST /api/tray sends the demo tray", %{backend: b, shell: shell} do
    response = post(b, "/api/tray")
    assert {response.status, json!(response.body)} == {200, %{"ok" => true}}

    assert shell_receive(shell) == %{
             "type" => "command",
             "name" => "set_tray",
             "payload" => %{
               "tooltip" => "Kesta",
               "items" => [
                 %{"id" => "open", "label" => "Open Kesta"},
                 %{"id" => "hello", "label" => "Say hello"},
                 %{"id" => "quit", "label" => "Quit Kesta"}
               ]
             }
           }
  end

  test "the tray's hello is answered with a notification", %{shell: shell} do
    shell_send(shell, %{
      "type" => "event",
      "name" => "tray_menu_click",
      "payload" => %{"id" => "hello"}
    })

    assert %{"name" => "notify", "payload" => %{"title" => "Kesta"}} = shell_receive(shell)

    # Other entries are only recorded.
    shell_send(shell, %{
      "type" => "event",
      "name" => "tray_menu_click",
      "payload" => %{"id" => "open"}
    })

    assert {:error, :timeout} = :gen_tcp.recv(shell, 0, 200)
  end

  test "only the last 100 events are kept", %{backend: b} do
    for i <- 1..130, do: EventStore.handle_event("menu_click", %{"id" => "#{i}"}, b.store)

    events =
      eventually(fn -> match?([%{"seq" => 31} | _], state(b)["events"]) && state(b)["events"] end)

    assert length(events) == 100
    assert Enum.map(events, & &1["seq"]) == Enum.to_list(31..130)
    assert List.last(events)["payload"] == %{"id" => "130"}
  end
end
