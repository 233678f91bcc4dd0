defmodule KestaReference.ConfigTest do
  use ExUnit.Case, async: true

  alias KestaReference.{Config, Token}

  @base %{"PORT" => "4000", "SECRET_KEY_BASE" => "s3cret"}

  describe "from_env/1" do
    test "reads the port and turns the watchdog on by default" do
      assert {:ok, %Config{port: 4000, watchdog: true, socket_path: nil}} = Config.from_env(@base)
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

    test "refuses a missing PORT or SECRET_KEY_BASE" do
      assert {:error, "PORT is not set" <> _} = Config.from_env(Map.delete(@base, "PORT"))

      assert {:error, "SECRET_KEY_BASE is not set"} =
               Config.from_env(Map.delete(@base, "SECRET_KEY_BASE"))
    end

    test "accepts an empty SECRET_KEY_BASE, as the shell passes it on unchanged" do
      assert {:ok, %Config{token: token}} = Config.from_env(%{@base | "SECRET_KEY_BASE" => ""})
      assert byte_size(token) > 20
    end

    for {value, expected} <- [
          {"off", false},
          {"OFF", false},
          {"false", false},
          {"no", false},
          {"0", false},
          {"on", true},
          {"true", true},
          {"1", true},
          {"", true}
        ] do
      test "KESTA_WATCHDOG=#{inspect(value)} means watchdog #{expected}" do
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

    test "keeps nothing of the secret, only the token derived from it" do
      secret = "a-very-recognisable-secret-value"
      {:ok, config} = Config.from_env(%{@base | "SECRET_KEY_BASE" => secret})
      refute inspect(config, limit: :infinity) =~ secret
      refute inspect(config, limit: :infinity) =~ Base.encode64(secret)
    end
  end

  describe "Token" do
    test "is URL-safe text, different on every run even for the same secret" do
      first = Token.derive("same")
      second = Token.derive("same")
      assert first =~ ~r/\A[A-Za-z0-9_-]{43}\z/
      assert first != second
    end

    test "valid?/2 accepts only the exact token" do
      token = Token.derive("secret")
      <<first, rest::binary>> = token
      flipped = <<if(first == ?A, do: ?B, else: ?A), rest::binary>>

      for {presented, expected} <- [
            {token, true},
            {flipped, false},
            {binary_part(token, 0, byte_size(token) - 1), false},
            {token <> "A", false},
            {"", false},
            {nil, false},
            {Token.derive("secret"), false}
          ] do
        assert Token.valid?(token, presented) == expected, "presented #{inspect(presented)}"
      end
    end
  end
end
