# Logs are shown only for failing tests; tests that check logging use
# ExUnit.CaptureLog themselves. The generous receive timeout keeps tests
# steady on a loaded machine; it only costs time when a test fails.
ExUnit.start(capture_log: true, assert_receive_timeout: 2000)
