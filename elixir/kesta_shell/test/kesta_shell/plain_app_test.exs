defmodule KestaShell.PlainAppTest do
  # An application with the library in its tree runs its own tests with
  # `mix test </dev/null`, as CI does: the tests run, and their outcome is the
  # exit status. Slow: it compiles the library and the application.
  use KestaShell.Case, async: true

  @moduletag timeout: 300_000

  @library Path.expand("../..", __DIR__)

  setup_all do
    {root, _app} = copy_fixture!("plain_app")
    %{root: root}
  end

  test "mix test </dev/null runs the tests and exits with their outcome", %{root: root} do
    for {outcome, expected_status, summary} <- [
          {"fail", 2, "1 test, 1 failure"},
          {"pass", 0, "1 test, 0 failures"}
        ] do
      env = [
        {"KESTA_SHELL_PATH", @library},
        {"PLAIN_APP_SOCKET", Path.join(tmp_dir!(), "shell.sock")},
        {"PLAIN_APP_OUTCOME", outcome},
        {"MIX_ENV", "test"},
        {"MIX_BUILD_ROOT", Path.join(root, "_build")},
        {"MIX_BUILD_PATH", nil},
        {"MIX_EXS", nil},
        {"KESTA_SHELL_PID", nil}
      ]

      {output, status} =
        System.cmd("sh", ["-c", "exec mix test </dev/null"],
          cd: Path.join(root, "app"),
          env: env,
          stderr_to_stdout: true
        )

      assert output =~ summary, "#{outcome}: #{output}"
      assert status == expected_status, "#{outcome}: status #{status}: #{output}"
    end
  end
end
