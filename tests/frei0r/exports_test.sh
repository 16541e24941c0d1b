#!/usr/bin/env bash
# The plug-in's dynamic symbol table defines exactly the frei0r functions.
# Usage: exports_test.sh NM PLUGIN
set -euo pipefail
expected="f0r_construct f0r_deinit f0r_destruct f0r_get_param_info f0r_get_param_value f0r_get_plugin_info f0r_init f0r_set_param_value f0r_update f0r_update2"
actual=$("$1" -D --defined-only "$2" | awk '{print $3}' | sort | xargs)
[ "$actual" = "$expected" ] || { echo "FAIL: exports: $actual" >&2; exit 1; }
echo "ok: $actual"
