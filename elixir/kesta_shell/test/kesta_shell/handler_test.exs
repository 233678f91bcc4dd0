defmodule KestaShell.HandlerTest.Earlier do
  # Written for the earlier callbacks, as the README once showed: the
  # default form of notify, and no instance.
  @behaviour KestaShell.Handler

  @impl true
  def handle_event("tray_menu_click", %{"id" => "hello"}, _arg) do
    KestaShell.notify("Hello", "from the tray")
  end

  def handle_event(_name, _payload, _arg), do: :ok

  @impl true
  def handle_connection(_state, _arg), do: :ok
end

defmodule KestaShell.HandlerTest.Current do
  use KestaShell.Handler

  # The test's pid comes as the argument, sometimes beside a secret that
  # must never reach the log: {pid, secret}.
  @impl true
  def handle_event("tray_menu_click", %{"id" => "hello"}, instance, arg) do
    send(test(arg), {:told, instance})
    KestaShell.notify("Hello", "from the tray")
  end

  def handle_event("tray_menu_click", %{"id" => "bad_payload"}, _instance, _arg) do
    KestaShell.send_command("with_pid", %{"pid" => self()})
  end

  def handle_event("tray_menu_click", %{"id" => "explicit"}, instance, _arg) do
    KestaShell.set_tray(instance, %{tooltip: "explicit"})
  end

  def handle_event("tray_menu_click", %{"id" => "in_task"}, instance, _arg) do
    # A process of the handler's own has no default instance: it is given one.
    Task.await(Task.async(fn -> KestaShell.notify(instance, "From", "a task") end))
  end

  @impl true
  def handle_connection(:disconnected, _instance, arg) do
    # Nobody is connected any more: this one fails.
    KestaShell.notify("Bye", "after the end")
    send(test(arg), :disconnected_handled)
  end

  def handle_connection(_state, _instance, _arg), do: :ok

  defp test({pid, _secret}), do: pid
  defp test(pid), do: pid
end

defmodule KestaShell.HandlerTest.ConnectionOnly do
  # Only the connection: the default handle_event/4 takes every event.
  use KestaShell.Handler

  @impl true
  def handle_connection(state, instance, test), do: send(test, {:connection, state, instance})
end

defmodule KestaShell.HandlerTest do
  use KestaShell.Case, async: true

  import ExUnit.CaptureIO
  import ExUnit.CaptureLog

  alias KestaShell.HandlerTest.{ConnectionOnly, Current, Earlier}

  describe "a handler's commands" do
    test "go to the instance that delivered the event, whatever its name" do
      for handler <- [Earlier, {Current, self()}] do
        %{shell: shell, name: name} = start_kesta!(handler: handler)
        TestShell.event(shell, "tray_menu_click", %{"id" => "hello"})
        assert_command(shell, "notify", %{"title" => "Hello", "body" => "from the tray"})
        if handler != Earlier, do: assert_receive({:told, ^name})
        stop_supervised!({KestaShell, name})
      end
    end

    test "may name the instance, in the handler's process or in one of its own" do
      %{shell: shell} = start_kesta!(handler: {Current, self()})

      TestShell.event(shell, "tray_menu_click", %{"id" => "explicit"})
      assert_command(shell, "set_tray", %{"tooltip" => "explicit"})

      TestShell.event(shell, "tray_menu_click", %{"id" => "in_task"})
      assert_command(shell, "notify", %{"title" => "From", "body" => "a task"})
    end

    test "that fail are logged with the instance, the command and the reason, not the argument" do
      secret = "handler-secret-#{System.unique_integer([:positive])}"
      %{shell: shell, name: name} = start_kesta!(handler: {Current, {self(), secret}})

      log =
        capture_log(fn ->
          TestShell.event(shell, "tray_menu_click", %{"id" => "bad_payload"})
          TestShell.disconnect(shell)
          assert_receive :disconnected_handled
        end)

      assert log =~
               ~s(#{inspect(name)}: the command "with_pid" sent by #{inspect(Current)} failed ) <>
                 "({:invalid_payload, {:unsupported_value, #PID<"

      assert log =~
               ~s(#{inspect(name)}: the command "notify" sent by #{inspect(Current)} failed ) <>
                 "(:not_connected)"

      refute log =~ secret
      refute_received {TestShell, ^shell, {:command, "with_pid", _}}
    end

    test "outside a handler, a failure is the caller's to handle and is not logged" do
      %{name: name} = start_kesta!(connect: false)

      log =
        capture_log(fn ->
          assert KestaShell.notify(name, "t", "b") == {:error, :not_connected}
        end)

      refute logged_failure?(log, name)
    end
  end

  describe "use KestaShell.Handler" do
    test "ignores what the module does not define, and tells the instance" do
      %{shell: shell, name: name} = start_kesta!(handler: {ConnectionOnly, self()})
      assert_receive {:connection, :connected, ^name}

      log =
        capture_log(fn ->
          TestShell.event(shell, "menu_click", %{"id" => "x"})
          TestShell.disconnect(shell)
          assert_receive {:connection, :disconnected, ^name}
        end)

      refute logged_failure?(log, name)
    end

    test "an event no clause matches is logged as the handler's failure, without its argument" do
      secret = "unmatched-secret-#{System.unique_integer([:positive])}"
      %{shell: shell, name: name} = start_kesta!(handler: {Current, {self(), secret}})

      log =
        capture_log(fn ->
          TestShell.event(shell, "menu_click", %{"id" => "nobody_matches"})
          # Handled in order: once this one is answered, the other was tried.
          TestShell.event(shell, "tray_menu_click", %{"id" => "hello"})
          assert_command(shell, "notify", %{"title" => "Hello"})
        end)

      assert log =~
               ~s(#{inspect(name)}: #{inspect(Current)}.handle_event failed on the event "menu_click")

      assert log =~ "FunctionClauseError"
      refute log =~ secret
      refute log =~ "nobody_matches"
    end

    test "warns at compile time of an earlier callback that would never be called" do
      n = System.unique_integer([:positive])

      warnings =
        capture_io(:stderr, fn ->
          Code.compile_string("""
          defmodule KestaShell.HandlerTest.Mixed#{n} do
            use KestaShell.Handler
            def handle_event(_name, _payload, _arg), do: :ok
            def handle_connection(_state, _arg), do: :ok
          end
          """)
        end)

      assert warnings =~ "Mixed#{n}.handle_event/3 is never called"
      assert warnings =~ "receives handle_event/4"
      assert warnings =~ "Mixed#{n}.handle_connection/2 is never called"

      quiet =
        capture_io(:stderr, fn ->
          Code.compile_string("""
          defmodule KestaShell.HandlerTest.Plain#{n} do
            use KestaShell.Handler
            @impl true
            def handle_event(_name, _payload, _instance, _arg), do: :ok
          end
          """)
        end)

      assert quiet == ""
    end
  end

  # The log is the whole VM's while a test captures it, and other tests run
  # beside this one: only this instance's own lines count.
  defp logged_failure?(log, name) do
    log =~ ~r/#{Regex.escape(inspect(name))}: .*failed/
  end
end
