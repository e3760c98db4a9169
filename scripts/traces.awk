# The files that the processes of one traced job of the release read or ran,
# from strace's output (-f -ff -y, trace execve, open and openat; one file
# for each process): a line "JOB<tab>NAME<tab>FOUND" for each file opened to
# read, NAME as the process named it (the file found, where it gave a
# relative name) and FOUND as the kernel found it (links followed), and for
# each program run, FOUND empty (a relative name taken from the folder its
# process worked in, which -y shows beside AT_FDCWD). A script runs its
# interpreter, which the kernel opens unseen: it is named too.
#
# Left out: the kernel's files (/proc, /sys, /dev, /run), the loader's cache
# /etc/ld.so.cache (an index of the libraries that it then opens, which are
# named themselves), folders, files only written, and what lies in the
# folders of the variable own (one to a line): the source and the release's
# own.
#
#   awk -v job=JOB -v own="FOLDER..." -f scripts/traces.awk TRACE...

BEGIN { folders = split(own, folder, "\n") }

function outside(file,   i) {
	if (file ~ /^\/(proc|sys|dev|run)\// || file == "/etc/ld.so.cache")
		return 0
	for (i = 1; i <= folders; i++)
		if (folder[i] != "" && index(file, folder[i] "/") == 1)
			return 0
	return 1
}

function keep(name, found,   line, word) {
	if (!outside(name) || (found != "" && !outside(found)))
		return
	print job "\t" name "\t" found
	if (found == "" && (getline line <name) > 0 && line ~ /^#!/) {
		split(substr(line, 3), word, " ")
		keep(word[1], "")
	}
	close(name)
}

# A program named relatively, waiting for the line that shows its folder.
function flush() {
	if (ran != "")
		keep(ran, "")
	ran = ""
}

FNR == 1 { flush() }
match($0, /AT_FDCWD<[^>]*>/) && ran != "" {
	keep(substr($0, RSTART + 9, RLENGTH - 10) "/" ran, "")
	ran = ""
}
/^execve\(/ && / = 0$/ {
	split($0, quoted, "\"")
	if (quoted[2] ~ /^\//)
		keep(quoted[2], "")
	else
		ran = quoted[2]
}
/^open(at)?\(/ && !/O_WRONLY|O_DIRECTORY/ && match($0, / = [0-9]+<.*>$/) {
	found = substr($0, RSTART, RLENGTH)
	sub(/^ = [0-9]+</, "", found)
	sub(/>$/, "", found)
	split($0, quoted, "\"")
	keep(quoted[2] ~ /^\// ? quoted[2] : found, found)
}
END { flush() }
