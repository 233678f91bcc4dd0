defmodule KestaShell.OriginTest do
  use ExUnit.Case, async: true

  alias KestaShell.Origin

  test "the shell started the VM only when KESTA_SHELL_PID names the VM's parent" do
    cases = [
      {nil, {:ok, 42}, :not_set},
      {"42", {:ok, 42}, {:shell, 42}},
      {"42", {:ok, 7}, {:not_parent, 42, 7}},
      {"42", {:error, :enoent}, {:shell_unverified, 42, :enoent}},
      {"", {:ok, 42}, {:invalid, ""}},
      {"0", {:ok, 0}, {:invalid, "0"}},
      {"-42", {:ok, 42}, {:invalid, "-42"}},
      {" 42", {:ok, 42}, {:invalid, " 42"}},
      {"42\n", {:ok, 42}, {:invalid, "42\n"}},
      {"4x2", {:ok, 42}, {:invalid, "4x2"}},
      {"99999999999", {:ok, 42}, {:invalid, "99999999999"}}
    ]

    for {value, parent, expected} <- cases do
      assert Origin.decide(value, parent) == expected, "KESTA_SHELL_PID=#{inspect(value)}"
    end
  end

  test "the parent is read from /proc's stat line, whatever the command's name holds" do
    cases = [
      {"1234 (beam.smp) S 77 1234 77 0 -1", {:ok, 77}},
      {"1234 (a) b) R 5 6 7", {:ok, 5}},
      {"1234 (with space) S 9 1", {:ok, 9}},
      {"1234 ()) S 11 1", {:ok, 11}},
      {"garbage", {:error, :unreadable_stat}},
      {"1234 (x) S", {:error, :unreadable_stat}}
    ]

    for {stat, expected} <- cases do
      assert Origin.parse_stat(stat) == expected, stat
    end
  end

  test "this VM's parent is the process that started it" do
    {:ok, parent} = Origin.parent_pid()
    {ps_parent, 0} = System.cmd("ps", ["-o", "ppid=", "-p", System.pid()])
    assert Integer.to_string(parent) == String.trim(ps_parent)
  end
end
