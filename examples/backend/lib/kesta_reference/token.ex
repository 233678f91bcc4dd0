defmodule KestaReference.Token do
  @bytes 32

  @moduledoc """
  The per-run token that the page carries and that every state-changing
  request must present in the `x-kesta-token` header.

  Another site open in a browser can make the user's browser post to
  127.0.0.1, but it cannot read our page, so it cannot learn the token. It
  is #{@bytes} random bytes, new on every start, read from the kernel's
  random source.
  """

  @header "x-kesta-token"

  @doc "The request header that carries the token, in lower case."
  @spec header() :: String.t()
  def header, do: @header

  @doc """
  A new token: #{@bytes} bytes from `/dev/urandom`, in hexadecimal.

  Read from the kernel rather than through `:crypto`, whose first use loads
  OpenSSL: a tenth of a second or more added to every start, for one read.
  """
  @spec generate() :: String.t()
  def generate do
    File.open!("/dev/urandom", [:read, :binary, :raw], fn device ->
      {:ok, bytes} = :file.read(device, @bytes)
      :binary.encode_hex(bytes)
    end)
  end

  @doc """
  Whether `presented` is the token, compared in constant time so that
  response timing tells nothing about how much of a guess was right.
  """
  @spec valid?(String.t(), binary() | nil) :: boolean()
  def valid?(token, presented)
      when is_binary(presented) and byte_size(presented) == byte_size(token) do
    equal_bytes(token, presented, 0)
  end

  def valid?(_token, _presented), do: false

  # Every byte is looked at, whatever the first difference: the time taken
  # depends on the length alone, which is public.
  defp equal_bytes(<<a, rest_a::binary>>, <<b, rest_b::binary>>, acc) do
    equal_bytes(rest_a, rest_b, Bitwise.bor(acc, Bitwise.bxor(a, b)))
  end

  defp equal_bytes(<<>>, <<>>, acc), do: acc == 0
end
