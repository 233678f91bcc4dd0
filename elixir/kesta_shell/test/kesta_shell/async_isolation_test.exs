defmodule KestaShell.AsyncIsolation do
  # Two test modules run at the same time, as an application's do, each
  # with the test shell and an instance of its own made as the README shows,
  # and the same handler, which answers with the default form of notify.
  # Each must see its own answers and never the other's.

  defmodule Handler do
    use KestaShell.Handler

    @impl true
    def handle_event("tray_menu_click", %{"id" => id}, _instance, _arg) do
      KestaShell.notify("answer", id)
    end

    def handle_event(_name, _payload, _instance, _arg), do: :ok
  end

  import ExUnit.Assertions
  import KestaShell.TestShell, only: [assert_command: 3, refute_command: 4]
  alias KestaShell.TestShell

  @rounds 200

  def run(me, other) do
    shell = ExUnit.Callbacks.start_supervised!(TestShell)

    ExUnit.Callbacks.start_supervised!(
      {KestaShell,
       name: TestShell.instance(shell),
       socket_path: TestShell.socket_path(shell),
       handler: Handler}
    )

    :ok = TestShell.connect(shell)
    meet(me, other)

    for n <- 1..@rounds do
      TestShell.event(shell, "menu_click", %{"id" => "#{me}-#{n}"})
      TestShell.event(shell, "tray_menu_click", %{"id" => "#{me}-#{n}"})
    end

    for n <- 1..@rounds do
      body = "#{me}-#{n}"
      assert_command(shell, "notify", %{"title" => "answer", "body" => ^body})
    end

    # One answer per tray click, none for the other module's.
    refute_command(shell, "notify", _, 200)
    refute_received {TestShell, _, _}
  end

  # Each module registers and waits a while for the other, so that their
  # events and commands overlap; run alone (or without cases in parallel)
  # each still checks its own.
  defp meet(me, other) do
    Process.register(self(), me)
    wait_for(other, 50)
  end

  defp wait_for(_other, 0), do: :alone

  defp wait_for(other, tries) do
    if Process.whereis(other) do
      :met
    else
      Process.sleep(100)
      wait_for(other, tries - 1)
    end
  end
end

defmodule KestaShell.AsyncIsolationATest do
  use ExUnit.Case, async: true
  @moduletag :capture_log

  test "an instance per test: this module's answers only" do
    KestaShell.AsyncIsolation.run(:kesta_isolation_a, :kesta_isolation_b)
  end
end

defmodule KestaShell.AsyncIsolationBTest do
  use ExUnit.Case, async: true
  @moduletag :capture_log

  test "an instance per test: this module's answers only" do
    KestaShell.AsyncIsolation.run(:kesta_isolation_b, :kesta_isolation_a)
  end
end
