defmodule KestaReference.ChannelTest do
  # The page's view and the shell's side of the channel together: the
  # channel library's test shell connects to the backend's socket, and the
  # test watches both ends.
  use KestaReference.BackendCase, async: true

  setup do
    backend = start_backend()
    shell = connect_shell(backend)
    eventually(fn -> state(backend)["channel"]["connected"] end)
    %{backend: backend, shell: shell}
  end

  test "the state shows the connection and counts heartbeats", %{backend: b, shell: shell} do
    for _ <- 1..3, do: TestShell.heartbeat(shell)
    assert eventually(fn -> state(b)["channel"] == %{"connected" => true, "heartbeats" => 3} end)

    TestShell.disconnect(shell)
    eventually(fn -> state(b)["channel"]["connected"] == false end)
  end

  test "the shell's events are listed oldest first with increasing seq", %{backend: b, shell: s} do
    sent = [
      {"menu_click", %{"id" => "about"}},
      {"tray_menu_click", %{"id" => "open"}},
      {"error", %{"message" => "Unknown desktop command: x"}},
      {"menu_click", %{"id" => nil}}
    ]

    for {name, payload} <- sent, do: TestShell.event(s, name, payload)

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
      assert_command(shell, "notify", %{"title" => ^title, "body" => ^text})
    end
  end

  test "POST /api/tray sends the demo tray", %{backend: b, shell: shell} do
    response = post(b, "/api/tray")
    assert {response.status, json!(response.body)} == {200, %{"ok" => true}}

    assert_command(shell, "set_tray", %{
      "tooltip" => "Kesta",
      "items" => [
        %{"id" => "open", "label" => "Open Kesta"},
        %{"id" => "hello", "label" => "Say hello"},
        %{"id" => "quit", "label" => "Quit Kesta"}
      ]
    })
  end

  test "the tray's hello is answered with a notification", %{shell: shell} do
    TestShell.event(shell, "tray_menu_click", %{"id" => "hello"})
    assert_command(shell, "notify", %{"title" => "Kesta", "body" => "Hello from the tray"})

    # Other entries are only recorded.
    TestShell.event(shell, "tray_menu_click", %{"id" => "open"})
    refute_command(shell, "notify", _, 200)
  end

  test "only the last 100 events are kept", %{backend: b, shell: shell} do
    for i <- 1..130, do: TestShell.event(shell, "menu_click", %{"id" => "#{i}"})

    events =
      eventually(fn -> match?([%{"seq" => 31} | _], state(b)["events"]) && state(b)["events"] end)

    assert length(events) == 100
    assert Enum.map(events, & &1["seq"]) == Enum.to_list(31..130)
    assert List.last(events)["payload"] == %{"id" => "130"}
  end
end
