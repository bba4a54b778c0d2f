#!/bin/bash
# Drives the built server with MCP Inspector's command-line mode; jq reads its answers.
# Usage: inspector_cli.sh BINARY NODE_MODULES
set -euo pipefail
binary=$1
inspector="$2/@modelcontextprotocol/inspector/cli/build/cli.js"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

listing=$(node "$inspector" --cli "$binary" -d "$work/index.db" mcp --method tools/list)
test "$(jq '.tools | length' <<<"$listing")" = 75
test "$(jq -r '.tools[0].name, .tools[74].name' <<<"$listing" | paste -sd,)" = scan_codebase,lsp_arch_setup

health=$(node "$inspector" --cli "$binary" -d "$work/index.db" mcp --method tools/call --tool-name health_check)
test "$(jq -r '.content[0].text | fromjson | .status' <<<"$health")" = healthy
test "$(jq -r '.content[0].text | fromjson | .database.path' <<<"$health")" = "$work/index.db"
echo ok
