defmodule KestaShell.LineBufferTest do
  use ExUnit.Case, async: true

  alias KestaShell.LineBuffer

  defp feed_all(buffer, chunks) do
    Enum.flat_map_reduce(chunks, buffer, &LineBuffer.feed(&2, &1))
  end

  # Cuts a binary at random points into 1..n pieces.
  defp random_chunks(binary, max_pieces) do
    cuts =
      1..:rand.uniform(max_pieces)
      |> Enum.map(fn _ -> :rand.uniform(byte_size(binary) + 1) - 1 end)
      |> Enum.concat([0, byte_size(binary)])
      |> Enum.uniq()
      |> Enum.sort()

    cuts
    |> Enum.chunk_every(2, 1, :discard)
    |> Enum.map(fn [from, to] -> binary_part(binary, from, to - from) end)
  end

  test "a chunk gives the lines it completes; an unfinished line waits for the next chunk" do
    buffer = LineBuffer.new(8)
    {items, buffer} = LineBuffer.feed(buffer, "one\r\ntw")
    assert items == [{:line, "one"}]
    assert LineBuffer.pending_bytes(buffer) == 2
    {items, _buffer} = LineBuffer.feed(buffer, "o\nmuch too long\nok\n")
    assert items == [{:line, "two"}, :overlong, {:line, "ok"}]
  end

  test "any chunking of a stream gives the same lines, and one :overlong per long line" do
    max = 40

    for seed <- 1..200 do
      :rand.seed(:exsss, {seed, seed, seed})

      lines =
        for _ <- 1..:rand.uniform(12) do
          # Lengths around the limit, terminators of both kinds.
          content = :binary.copy("a", :rand.uniform(max + 12) - 1)
          terminator = Enum.random(["\n", "\r\n"])
          {content, terminator}
        end

      stream = Enum.map_join(lines, fn {content, terminator} -> content <> terminator end)

      expected =
        Enum.map(lines, fn {content, _} ->
          if byte_size(content) > max, do: :overlong, else: {:line, content}
        end)

      {items, buffer} = feed_all(LineBuffer.new(max), random_chunks(stream, 8))
      assert items == expected, "seed #{seed}"
      assert LineBuffer.pending_bytes(buffer) == 0
    end
  end

  test "lines at the limit pass, one byte over does not, counting without the terminator" do
    cases = [
      {"12345678\n", [{:line, "12345678"}]},
      {"12345678\r\n", [{:line, "12345678"}]},
      {"123456789\n", [:overlong]},
      {"123456789\r\n", [:overlong]},
      # Only one CR belongs to the terminator.
      {"1234567\r\r\n", [{:line, "1234567\r"}]},
      {"\n\r\n", [{:line, ""}, {:line, ""}]}
    ]

    for {input, expected} <- cases do
      {items, _} = LineBuffer.feed(LineBuffer.new(8), input)
      assert items == expected, "input #{inspect(input)}"
    end
  end

  test "a long unfinished line is reported as soon as it passes the limit and memory stays bounded" do
    {items, buffer} = LineBuffer.feed(LineBuffer.new(8), "1234567890")
    assert items == [:overlong]
    assert LineBuffer.pending_bytes(buffer) == 0

    {items, buffer} = feed_all(buffer, List.duplicate(:binary.copy("x", 1000), 50))
    assert items == []
    assert LineBuffer.pending_bytes(buffer) == 0

    {items, _} = LineBuffer.feed(buffer, "rest\nnext\n")
    assert items == [{:line, "next"}]
  end
end
