# shellcheck shell=bash
# Sourced by the packaging tests that build and run the consumer project:
# the client's version as the top-level CMakeLists.txt sets it
# ($client_version, $client_major), what the consumer prints with it
# (expected_output), and the gateway stand-in over HTTPS in $work/server (a
# directory of the caller's $work), serving hello.txt, whose URL the consumer
# is given, in $local_server_url. stop_standins (standins/start.sh) ends it.
consumer_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=../../standins/start.sh
source "$consumer_root/standins/start.sh"

client_version=$(sed -n 's/^set(TANDREL_VERSION \([0-9.]*\))$/\1/p' "$consumer_root/CMakeLists.txt")
client_major=${client_version%%.*}

expected_output() { sed "s/@TANDREL_VERSION@/$client_version/g" "$consumer_root/tests/packaging/consumer/expected.txt"; }

start_local_server() {
    mkdir -p "$work/server/www"
    printf 'hello from the local server' >"$work/server/www/hello.txt"
    start_standin server '^port ' python3 "$consumer_root/standins/gateway/gateway.py" \
        --workdir "$work/server" --root "$work/server/www" --exit-on-eof
    local_server_url=https://127.0.0.1:$(sed -n 's/^port //p' "$work/server-output")/hello.txt
}
