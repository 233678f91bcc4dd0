defmodule KestaReference.ConfigTest do
  use ExUnit.Case, async: true

  alias KestaReference.{Config, Token}

  @base %{"PORT" => "4000", "SECRET_KEY_BASE" => "secret"}

  describe "from_env/2" do
    test "reads the port, leaves the watchdog to the channel library, greets by default" do
      assert {:ok, %Config{port: 4000, watchdog: :auto, socket_path: nil, greeting: greeting}} =
               Config.from_env(@base)

      assert greeting == "Hello from the reference backend"
    end

    test "takes the greeting from KESTA_GREETING, else from the application's configuration" do
      assert {:ok, %Config{greeting: "Grüezi"}} = Config.from_env(@base, "Grüezi")
      assert {:error, "the greeting must be a string" <> _} = Config.from_env(@base, 42)

      env = Map.put(@base, "KESTA_GREETING", "Servus")
      assert {:ok, %Config{greeting: "Servus"}} = Config.from_env(env)
      assert {:ok, %Config{greeting: "Servus"}} = Config.from_env(env, "Grüezi")
      # Set but empty is still what the deployment asked for.
      assert {:ok, %Config{greeting: ""}} = Config.from_env(Map.put(@base, "KESTA_GREETING", ""))
    end

    for {port, why} <- [
          {"1", "lowest port"},
          {"65535", "highest port"},
          {"08080", "leading zero"}
        ] do
      test "accepts PORT=#{inspect(port)} (#{why})" do
        assert {:ok, %Config{port: port}} = Config.from_env(%{@base | "PORT" => unquote(port)})
        assert port == String.to_integer(unquote(port))
      end
    end

    for port <- ["", "0", "65536", "123456", "+80", "-1", "80abc", " 80", "80 ", "0x50", "8e3"] do
      test "refuses PORT=#{inspect(port)} with one line naming PORT" do
        assert {:error, message} = Config.from_env(%{@base | "PORT" => unquote(port)})
        assert message =~ "PORT"
        refute message =~ "\n"
      end
    end

    for {missing, line} <- [
          {["PORT"],
           "PORT is not set: this program is started by the Kesta shell, which gives it PORT and SECRET_KEY_BASE"},
          {["SECRET_KEY_BASE"],
           "SECRET_KEY_BASE is not set: this program is started by the Kesta shell, " <>
             "which gives it PORT and SECRET_KEY_BASE"},
          {["PORT", "SECRET_KEY_BASE"],
           "PORT and SECRET_KEY_BASE are not set: this program is started by the Kesta shell, which gives it both"}
        ] do
      test "without #{Enum.join(missing, " and ")} says what is missing, in one line" do
        assert Config.from_env(Map.drop(@base, unquote(missing))) == {:error, unquote(line)}
        empty = Map.new(unquote(missing), &{&1, ""})
        assert Config.from_env(Map.merge(@base, empty)) == {:error, unquote(line)}
      end
    end

    for {value, expected} <- [
          {"off", false},
          {"OFF", false},
          {"false", false},
          {"no", false},
          {"0", false},
          {"on", :auto},
          {"true", :auto},
          {"1", :auto},
          {"", :auto}
        ] do
      test "KESTA_WATCHDOG=#{inspect(value)} means watchdog #{inspect(expected)}" do
        assert {:ok, %Config{watchdog: unquote(expected)}} =
                 Config.from_env(Map.put(@base, "KESTA_WATCHDOG", unquote(value)))
      end
    end

    test "refuses any other KESTA_WATCHDOG" do
      assert {:error, "KESTA_WATCHDOG must be on or off" <> _} =
               Config.from_env(Map.put(@base, "KESTA_WATCHDOG", "maybe"))
    end

    test "KESTA_LISTEN_DELAY_MS: milliseconds up to a minute, nothing else" do
      for {value, expected} <- [
            {nil, {:ok, 0}},
            {"0", {:ok, 0}},
            {"2500", {:ok, 2500}},
            {"60000", {:ok, 60_000}},
            {"60001", :error},
            {"-5", :error},
            {"1.5", :error},
            {"", :error}
          ] do
        env = if value, do: Map.put(@base, "KESTA_LISTEN_DELAY_MS", value), else: @base

        case {expected, Config.from_env(env)} do
          {{:ok, ms}, {:ok, %Config{listen_delay_ms: got}}} -> assert got == ms, inspect(value)
          {:error, {:error, "KESTA_LISTEN_DELAY_MS must be" <> _}} -> :ok
          {_, got} -> flunk("#{inspect(value)}: #{inspect(got)}")
        end
      end
    end
  end

  describe "Token" do
    test "is 32 random bytes in hexadecimal, different every time" do
      tokens = for _ <- 1..50, do: Token.generate()
      assert Enum.all?(tokens, &(&1 =~ ~r/\A[0-9A-F]{64}\z/))
      assert length(Enum.uniq(tokens)) == 50
    end

    test "valid?/2 accepts only the exact token" do
      token = Token.generate()
      <<first, rest::binary>> = token
      flipped = <<if(first == ?A, do: ?B, else: ?A), rest::binary>>

      for {presented, expected} <- [
            {token, true},
            {flipped, false},
            {binary_part(token, 0, byte_size(token) - 1), false},
            {token <> "A", false},
            {"", false},
            {nil, false},
            {Token.generate(), false},
            {String.duplicate("A", byte_size(token)), false}
          ] do
        assert Token.valid?(token, presented) == expected, "presented #{inspect(presented)}"
      end
    end
  end
end
