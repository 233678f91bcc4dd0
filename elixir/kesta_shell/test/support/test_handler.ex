defmodule KestaShell.TestHandler do
  @moduledoc """
  A handler that forwards what it receives to a test process, given with
  the test's pid as its argument. Some event names make it misbehave:

    * "boom" raises;
    * "slow" sleeps for the payload's "ms";
    * "echo" answers with a notify command of the payload's "text";
    * "link_crash" links to a process that dies, which ends the handler's
      process.

      {KestaShell, handler: {KestaShell.TestHandler, self()}}
      assert_receive {:kesta_event, "menu_click", %{"id" => "x"}}
  """

  @behaviour KestaShell.Handler

  @impl true
  def handle_event("boom", _payload, _arg), do: raise("handler failure on purpose")

  def handle_event("slow", %{"ms" => ms}, arg) do
    Process.sleep(ms)
    send(test(arg), {:kesta_event, "slow", :done})
  end

  def handle_event("echo", %{"text" => text} = payload, arg) do
    result =
      KestaShell.notify("echo", text, server: payload["server"] |> String.to_existing_atom())

    send(test(arg), {:kesta_echo, result})
  end

  def handle_event("link_crash", _payload, _arg) do
    spawn_link(fn -> exit(:on_purpose) end)
  end

  def handle_event(name, payload, arg), do: send(test(arg), {:kesta_event, name, payload})

  @impl true
  def handle_connection(state, arg), do: send(test(arg), {:kesta_connection, state})

  # The argument may carry more than the test's pid, as an application's
  # would (a secret, for instance): {pid, anything}.
  defp test({pid, _extra}) when is_pid(pid), do: pid
  defp test(pid) when is_pid(pid), do: pid
end
