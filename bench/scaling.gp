# Plots bench/scaling.dat: whole-run time against image size (with and without /d) and
# against the number of used BL entries, with peak memory on the right-hand axis.
#   gnuplot -e "datafile='bench/scaling.dat'; outfile='bench/scaling.png'" bench/scaling.gp
if (!exists("datafile")) datafile = 'bench/scaling.dat'
if (!exists("outfile")) outfile = 'bench/scaling.png'

if (strstrt(GPVAL_TERMINALS, 'pngcairo') > 0) {
    set terminal pngcairo size 1400,560 font ',11'
} else {
    set terminal png size 1400,560
}
set output outfile
set multiplot layout 1,2 title 'romsieve whole-run time and peak memory (median of runs)'

set grid
set ytics nomirror
set y2tics
set y2label 'peak memory (KB)'
set y2range [0:*]

set title 'against image size (/eFFFFF)'
set key bottom right
set xlabel 'image size (KB)'
set logscale x 2
set logscale y 10
set ylabel 'time (ms)'
set xtics (32, 64, 128, 256, 512, 1024)
plot datafile index 0 using 1:2 with linespoints lw 2 pt 7 title 'time, /eFFFFF', \
     datafile index 0 using 1:4 with linespoints lw 2 pt 5 title 'time, /eFFFFF /d', \
     datafile index 0 using 1:3 axes x1y2 with linespoints dt 2 pt 6 title 'peak, /eFFFFF', \
     datafile index 0 using 1:5 axes x1y2 with linespoints dt 2 pt 4 title 'peak, /eFFFFF /d'

set title 'against used BL entries (32 KB images, header mode)'
set key top left
set xlabel 'used BL entries after pass 1'
unset logscale x
unset logscale y
set xtics auto
set yrange [0:*]
set ylabel 'time (ms)'
plot datafile index 1 using 1:2 with linespoints lw 2 pt 7 title 'time', \
     datafile index 1 using 1:3 axes x1y2 with linespoints dt 2 pt 6 title 'peak memory'

unset multiplot
