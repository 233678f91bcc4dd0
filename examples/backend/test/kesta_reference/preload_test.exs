defmodule KestaReference.PreloadTest do
  use ExUnit.Case, async: true

  alias KestaReference.Preload

  test "names only modules that exist, each once" do
    modules = Preload.modules()
    assert modules == Enum.uniq(modules)

    for module <- modules do
      assert Code.ensure_loaded?(module), "#{inspect(module)} does not exist"
    end
  end

  test "as a config provider, gives back the configuration it was given" do
    config = [kesta_reference: [greeting: "unchanged"], logger: [level: :notice]]
    assert Preload.load(config, Preload.init([])) == config
  end
end
