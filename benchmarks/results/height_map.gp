set terminal pngcairo size 960,640 noenhanced
set output 'height_map.png'
set logscale xy
set xlabel 'payload (bytes)'
set ylabel 'time per message (ns)'
set title 'RobotReport with a growing height_map: both sides beside memcpy'
set key left top
set grid
plot 'height_map.dat' using 1:2 with linespoints title 'memcpy', 'height_map.dat' using 1:3 with linespoints title 'cpp serialize', 'height_map.dat' using 1:4 with linespoints title 'cpp deserialize fresh', 'height_map.dat' using 1:5 with linespoints title 'cpp deserialize reused', 'height_map.dat' using 1:6 with linespoints title 'c serialize', 'height_map.dat' using 1:7 with linespoints title 'c deserialize fresh', 'height_map.dat' using 1:8 with linespoints title 'c deserialize reused'
