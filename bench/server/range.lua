-- One 128 KiB Range request at a random offset of the file per request.
-- BENCH_PATH: the request path; BENCH_SIZE: the file's size in bytes.
local path = os.getenv("BENCH_PATH")
local size = tonumber(os.getenv("BENCH_SIZE"))
local chunk = 131072

function setup(thread)
  thread:set("seed", math.random(1, 1000000))
end

function init()
  math.randomseed(seed + os.time())
end

function request()
  local first = math.random(0, size - chunk)
  return wrk.format("GET", path, { ["Range"] = "bytes=" .. first .. "-" .. (first + chunk - 1) })
end
