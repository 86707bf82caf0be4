# Sourced, from the root of the tree, by the scripts that send a clip through the library. It builds
# the programs, moves the script into a network namespace of its own and gives it a folder, $dir.
preset=${PRESET:-release}
vxhost=build/$preset/bin/vxhost
if [[ ${1:-} != --isolated ]]; then
    scripts/build "$preset" vxhost vxproxy
    exec scripts/isolated "$script" --isolated
fi

dir=$(mktemp -d)
trap 'kill $(jobs -p) 2> /dev/null || true; wait; rm -rf "$dir"' EXIT

# wait_for TEXT FILE
wait_for() {
    for _ in {1..200}; do
        grep -qs "$1" "$2" && return
        sleep 0.05
    done
    echo "$2 never said \"$1\"" >&2
    return 1
}

# start_proxy [OPTION...] runs vxproxy on port 4000, as process $proxy.
start_proxy() {
    "build/$preset/bin/vxproxy" --port 4000 "$@" > "$dir/proxy.log" &
    proxy=$!
    wait_for listening "$dir/proxy.log"
}

# Runs an RTMP server that records in $dir.
start_rtmp_server() {
    scripts/rtmp-server "$dir" &
    wait_for . "$dir/nginx.pid"
}

# make_clip SECONDS BITRATE writes $dir/clip.mp4.
make_clip() {
    ffmpeg -y -nostdin -v error -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i sine -t "$1" \
        -c:v libx264 -preset ultrafast -g 60 -b:v "$2" -maxrate "$2" -bufsize 1M \
        -x264-params nal-hrd=cbr -c:a aac -ac 2 "$dir/clip.mp4"
}

# measure NAME COMMAND... prints the CPU time and the peak memory of the command.
measure() {
    /usr/bin/time -f "$1: %U s user, %S s system, %M KiB peak" "${@:2}" > /dev/null
}
