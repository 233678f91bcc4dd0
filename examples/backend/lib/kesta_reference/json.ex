defmodule KestaReference.JSON do
  @moduledoc """
  JSON through jiffy, with Elixir's `nil` as JSON `null` both ways (jiffy's
  defaults would write `nil` as the string "nil").
  """

  @doc "Encodes a term of maps, lists, strings, numbers, booleans and nil."
  @spec encode!(term()) :: binary()
  def encode!(term), do: IO.iodata_to_binary(:jiffy.encode(term, [:use_nil]))

  @doc "Decodes a JSON text into maps with string keys."
  @spec decode(binary()) :: {:ok, term()} | {:error, :invalid_json}
  def decode(text) when is_binary(text) do
    {:ok, :jiffy.decode(text, [:return_maps, null_term: nil])}
  catch
    # jiffy throws {error, ...} for bad input and raises for some others.
    _kind, _reason -> {:error, :invalid_json}
  end
end
