defmodule KestaShell.TestHandler do
  @moduledoc """
  A handler that forwards what it receives to a test process, and raises on
  an event named "boom".

      {KestaShell, handler: {KestaShell.TestHandler, self()}}
      assert_receive {:kesta_event, "menu_click", %{"id" => "x"}}
  """

  @behaviour KestaShell.Handler

  @impl true
  def handle_event("boom", _payload, _test), do: raise("handler failure on purpose")
  def handle_event(name, payload, test), do: send(test, {:kesta_event, name, payload})

  @impl true
  def handle_connection(state, test), do: send(test, {:kesta_connection, state})
end
