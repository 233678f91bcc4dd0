defmodule KestaReference.SecrecyTest do
  # Changes the VM's environment: not async.
  use ExUnit.Case, async: false

  test "SECRET_KEY_BASE leaves the environment, for the VM and what it starts" do
    previous = System.get_env("SECRET_KEY_BASE")
    on_exit(fn -> if previous, do: System.put_env("SECRET_KEY_BASE", previous) end)

    System.put_env("SECRET_KEY_BASE", "kesta-recognisable-secret")
    assert KestaReference.Application.forget_secret_key_base()
    assert System.get_env("SECRET_KEY_BASE") == nil

    assert {"unset", 0} = System.cmd("sh", ["-c", ~s(printf %s "${SECRET_KEY_BASE-unset}")])

    refute KestaReference.Application.forget_secret_key_base()
  end
end
