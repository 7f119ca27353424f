-- Reference scores: for each catalogued device (gadget/gadget.db) the
-- typical score of every score kind and the number of results behind it.
-- device_id is the id in the table of the device's kind; platform is that
-- kind's name. 0 means the device has no score of that kind. The figures
-- are invented. Rows are stored out of sample order on purpose, and a few
-- point at devices the catalogue lacks or cannot resolve (android 4 and 99,
-- mac 4, the platform "windows").
BEGIN;

CREATE TABLE benchmarks (
  device_id INTEGER,
  platform TEXT,
  score INTEGER,
  multicore_score INTEGER,
  metal INTEGER,
  opencl INTEGER,
  vulkan INTEGER,
  cuda INTEGER,
  samples INTEGER
);
CREATE INDEX benchmarks_by_device ON benchmarks (device_id, platform);
CREATE INDEX benchmarks_by_platform ON benchmarks (platform, samples);

INSERT INTO benchmarks
  (device_id, platform, score, multicore_score, metal, opencl, vulkan, cuda, samples)
VALUES
  (12, 'android', 1244, 3756, 0, 0, 0, 0, 880),
  (1, 'android', 837, 2513, 0, 3071, 3359, 0, 990),
  (99, 'android', 0, 9000, 0, 0, 0, 0, 5000),
  (7, 'android', 1059, 3191, 0, 3497, 3713, 0, 930),
  (18, 'android', 1466, 4434, 0, 0, 0, 0, 820),
  (3, 'android', 911, 0, 0, 0, 3477, 0, 970),
  (15, 'android', 1355, 4095, 0, 0, 4185, 0, 850),
  (9, 'android', 1133, 3417, 0, 0, 3831, 0, 910),
  (4, 'android', 0, 8000, 0, 3284, 0, 0, 4000),
  (2, 'android', 874, 2626, 0, 3142, 0, 0, 980),
  (16, 'android', 1392, 4208, 0, 4136, 0, 0, 840),
  (10, 'android', 1170, 3530, 0, 3710, 0, 0, 900),
  (5, 'android', 985, 2965, 0, 3355, 3595, 0, 950),
  (13, 'android', 1281, 3869, 0, 3923, 4067, 0, 870),
  (17, 'android', 1429, 4321, 0, 4207, 4303, 0, 830),
  (8, 'android', 1096, 3304, 0, 3568, 0, 0, 920),
  (6, 'android', 1022, 3078, 0, 0, 0, 0, 940),
  (14, 'android', 1318, 3982, 0, 3994, 0, 0, 860),
  (11, 'android', 1207, 3643, 0, 3781, 3949, 0, 890),

  (1, 'processor', 702, 2210, 0, 0, 0, 0, 310),
  (2, 'processor', 815, 4620, 0, 2950, 3120, 1870, 640),
  (3, 'processor', 903, 6830, 0, 3610, 0, 2540, 420),
  (4, 'processor', 388, 1190, 0, 0, 0, 0, 75),
  (5, 'processor', 1010, 3350, 0, 0, 0, 0, 520),
  (7, 'processor', 1450, 7800, 9100, 0, 0, 0, 260),
  (8, 'processor', 1530, 9400, 11800, 0, 0, 0, 190),

  (1, 'ios', 1580, 3990, 8800, 0, 0, 0, 2100),
  (2, 'ios', 1710, 4480, 10300, 0, 0, 0, 2600),
  (3, 'ios', 1575, 3950, 9050, 0, 0, 0, 700),

  (1, 'mac', 2280, 8400, 30500, 27700, 0, 0, 1500),
  (2, 'mac', 2390, 11900, 46200, 41800, 0, 0, 900),
  (4, 'mac', 2600, 15100, 70400, 0, 0, 0, 3000),

  (1, 'windows', 1000, 3000, 0, 0, 0, 0, 100);

COMMIT;
