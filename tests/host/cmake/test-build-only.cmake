# What only the test build may read from its environment (the update
# service's stand-in, extra rclone subcommands) must not be in the shipped
# program at all.
add_test(NAME shipped_build_reads_no_test_settings
  COMMAND bash -c "! grep -aq MORAVEL_TEST_ \"$1\" && grep -aq MORAVEL_TEST_SERVICE_SERVER \"$2\""
    check $<TARGET_FILE:moravel> $<TARGET_FILE:moravel-automation>)
