defmodule KestaReference.SecrecyTest do
  # Not async: it reads the whole log while it runs.
  use KestaReference.BackendCase, async: false

  import ExUnit.CaptureIO
  import ExUnit.CaptureLog

  alias KestaReference.Config

  @secret "kesta-recognisable-secret-" <> Base.encode16(:crypto.strong_rand_bytes(8))

  test "the secret key base shows in no output, log or crash report" do
    {{output, log}, printed_first} =
      with_io(:user, fn ->
        with_log(fn ->
          {:ok, config} =
            Config.from_env(%{"PORT" => "#{free_port()}", "SECRET_KEY_BASE" => @secret})

          # The same tree the application starts, on a private socket.
          backend = start_backend(port: config.port, token: config.token)
          shell = connect_shell(backend)

          assert request(backend, "GET", "/").status == 200
          assert request(backend, "POST", "/api/notify").status == 403
          assert request(backend, "GET", "/", host: "evil.example").status == 403
          assert post(backend, "/api/tray").status == 200

          shell_send(shell, %{
            "type" => "event",
            "name" => "error",
            "payload" => %{"message" => "x"}
          })

          # A crash report prints the crashing process's state.
          store = Process.whereis(backend.store)
          catch_exit(GenServer.call(store, :no_such_request))
          # The store, the channel and the HTTP server start again, in order.
          eventually(fn -> Process.whereis(backend.store) not in [nil, store] end)
          eventually(fn -> listening?(backend.port) end)
          assert request(backend, "GET", "/api/state").status == 200

          StringIO.flush(backend.output)
        end)
      end)

    # Progress lines go to the VM's own writer, :user, captured here; what
    # else the tree printed went to its own device.
    printed = printed_first <> output

    assert printed =~ "[backend] listening on"
    assert log =~ "EventStore" and log =~ "terminating", "no crash report to look at"

    for text <- [printed, log], form <- [@secret, Base.encode64(@secret), inspect(@secret)] do
      refute text =~ form
    end
  end

  defp listening?(port) do
    case :gen_tcp.connect({127, 0, 0, 1}, port, []) do
      {:ok, socket} -> :gen_tcp.close(socket) == :ok
      {:error, _} -> false
    end
  end
end
