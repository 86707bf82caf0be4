# Sourced, from the root of the tree, by the scripts that push a clip. It builds vxhost, moves the
# script into a network namespace of its own and starts an RTMP server there that records in $dir.
preset=${PRESET:-release}
vxhost=build/$preset/bin/vxhost
if [[ ${1:-} != --isolated ]]; then
    scripts/build "$preset" vxhost
    exec scripts/isolated "$script" --isolated
fi

dir=$(mktemp -d)
scripts/rtmp-server "$dir" &
server=$!
trap 'kill $server; wait $server; rm -rf "$dir"' EXIT
until [[ -f $dir/nginx.pid ]]; do
    kill -0 $server
    sleep 0.05
done

# make_clip SECONDS BITRATE writes $dir/clip.mp4.
make_clip() {
    ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i sine -t "$1" \
        -c:v libx264 -preset ultrafast -g 60 -b:v "$2" -c:a aac "$dir/clip.mp4"
}
