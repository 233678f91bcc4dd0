defmodule KestaReference.Token do
  @moduledoc """
  The per-run token that the page carries and that every state-changing
  request must present in the `x-kesta-token` header.

  Another site open in a browser can make the user's browser post to
  127.0.0.1, but it cannot read our page, so it cannot learn the token.
  """

  @header "x-kesta-token"

  @doc "The request header that carries the token, in lower case."
  @spec header() :: String.t()
  def header, do: @header

  @doc """
  Derives a token from the secret key base with HMAC-SHA256.

  A random part makes every run's token different even when the secret stays
  the same, and keeps it unguessable when the secret is empty.
  """
  @spec derive(binary()) :: String.t()
  def derive(secret_key_base) when is_binary(secret_key_base) do
    nonce = :crypto.strong_rand_bytes(16)

    :crypto.mac(:hmac, :sha256, secret_key_base, ["kesta page token\0", nonce])
    |> Base.url_encode64(padding: false)
  end

  @doc """
  Whether `presented` is the token, compared in constant time so that response
  timing tells nothing about how much of a guess was right.
  """
  @spec valid?(String.t(), binary() | nil) :: boolean()
  def valid?(token, presented)
      when is_binary(presented) and byte_size(presented) == byte_size(token) do
    :crypto.hash_equals(token, presented)
  end

  def valid?(_token, _presented), do: false
end
