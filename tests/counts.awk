# The suite's last line, from CTest's JUnit files: the tests passed, failed
# and skipped, after a line for each test not passed. CTest marks a test it
# did not run "notrun": skipped only where the test said so (a
# SKIP_RETURN_CODE or GoogleTest's SKIPPED, whose reason is the line after
# GoogleTest's "Skipped", or a script's "skipped: " line); every other one,
# its program missing or its set-up failed, counts as failed.
#
#   awk -f counts.awk JUNIT...
function unescape(v) {
	gsub(/&apos;/, "\047", v); gsub(/&quot;/, "\"", v); gsub(/&lt;/, "<", v); gsub(/&gt;/, ">", v); gsub(/&amp;/, "\\&", v)
	return v
}
function attribute(name) {
	if (!match($0, "[ \t]" name "=\"[^\"]*\"")) return ""
	return unescape(substr($0, RSTART + length(name) + 3, RLENGTH - length(name) - 4))
}
/<testcase / { name = attribute("name"); status = attribute("status"); why = ""; reason = ""; after_skipped = 0 }
/<failure / { why = "failed" }
/<skipped / { why = attribute("message") }
status == "notrun" && why ~ /^SKIP_/ && reason == "" && after_skipped { reason = unescape($0) }
status == "notrun" && why ~ /^SKIP_/ && reason == "" && /: Skipped$/ { after_skipped = 1 }
status == "notrun" && why ~ /^SKIP_/ && reason == "" && /^[ \t]*(<system-out>)?skipped: / {
	reason = unescape($0); sub(/^[ \t]*(<system-out>)?skipped: /, "", reason)
}
/<\/testcase>/ {
	if (status == "run") passed++
	else if (status == "notrun" && why ~ /^SKIP_/) {
		skipped++
		print "skipped: " name ": " (reason == "" ? "(no reason given)" : reason)
	} else {
		failed++
		print (status == "fail" ? "failed: " : "not run: ") name (why == "" || why == "failed" ? "" : ": " why)
	}
}
END { printf "%d passed, %d failed, %d skipped\n", passed, failed, skipped }
