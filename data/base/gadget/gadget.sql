-- The device-model catalogue: processors and the devices built on them.
-- Every name here is invented; the rows are shaped so that each lookup of
-- the catalogue has something to find and something to miss.
BEGIN;

CREATE TABLE processors (
  id INTEGER PRIMARY KEY,
  name TEXT,
  description TEXT,
  family TEXT,
  cores INTEGER,
  threads INTEGER,
  frequency INTEGER,
  codename TEXT,
  package TEXT
);

-- The processor brand texts the machine reports, as the /proc/cpuinfo
-- reader forms them ("<implementer> <hardware>" or "ARM ARMv<n>").
CREATE TABLE processor_identifiers (
  processor_id INTEGER,
  cpu_brand TEXT
);
CREATE INDEX processor_identifiers_by_brand ON processor_identifiers (cpu_brand);

CREATE TABLE android_devices (
  id INTEGER PRIMARY KEY,
  name TEXT,
  description TEXT,
  family TEXT,
  processor_id INTEGER,
  processor_frequency INTEGER
);

-- An empty motherboard matches a device whatever board it reports.
CREATE TABLE android_device_identifiers (
  android_device_id INTEGER,
  model TEXT,
  motherboard TEXT
);
CREATE INDEX android_device_identifiers_by_model
  ON android_device_identifiers (model, motherboard);

CREATE TABLE ios_devices (
  id INTEGER PRIMARY KEY,
  name TEXT,
  description TEXT,
  family TEXT,
  processor_name TEXT,
  processor_frequency INTEGER
);

CREATE TABLE ios_device_identifiers (
  ios_device_id INTEGER,
  model TEXT
);
CREATE INDEX ios_device_identifiers_by_model ON ios_device_identifiers (model);

CREATE TABLE macs (
  id INTEGER PRIMARY KEY,
  name TEXT,
  description TEXT,
  family TEXT,
  processor_id INTEGER,
  model TEXT
);
CREATE INDEX macs_by_model ON macs (model);

-- Frequencies in megahertz.
INSERT INTO processors VALUES
  (1, 'Korvane K7 Lite', 'Four-core entry part of the K7 line', 'Korvane K7', 4, 4, 2400, 'Lumen', 'BGA-1100'),
  (2, 'Korvane K7', 'Eight-core part of the K7 line', 'Korvane K7', 8, 8, 2800, 'Lumen', 'BGA-1100'),
  (3, 'Korvane K7 Max', 'Twelve-core part of the K7 line', 'Korvane K7', 12, 12, 3200, 'Lumen', 'BGA-1400'),
  (4, 'Generic Armv8 processor', 'An Armv8 processor the kernel does not name', 'Generic Armv8', 4, 4, 1800, NULL, NULL),
  (5, 'Quill Q5', 'Eight-core phone processor', 'Quill Q', 8, 8, 3000, 'Heron', 'BGA-1200'),
  (6, 'Quill Q3', 'Eight-core phone processor of the middle range', 'Quill Q', 8, 8, 2400, 'Egret', 'BGA-1000'),
  (7, 'Ostrava X1', 'Eight-core laptop processor', 'Ostrava X', 8, 8, 3200, 'Ember', 'SoC'),
  (8, 'Ostrava X1 Pro', 'Ten-core laptop processor', 'Ostrava X', 10, 10, 3500, 'Ember', 'SoC');

INSERT INTO processor_identifiers VALUES
  (1, 'Korvane K7-4100'),
  (2, 'Korvane K7-8200'),
  (2, 'Korvane K7-8200B'),
  (3, 'Korvane K7-12300'),
  (4, 'ARM ARMv8'),
  (5, 'Qualcomm QUILL5'),
  (6, 'Qualcomm QUILL3'),
  (7, 'Ostrava X1'),
  (8, 'Ostrava X1 Pro');

INSERT INTO android_devices VALUES
  (1, 'Pelago One', 'Phone with a 6.1-inch screen', 'Pelago', 5, 3000),
  (2, 'Pelago One Plus', 'Phone with a 6.7-inch screen', 'Pelago', 5, 3100),
  (3, 'Pelago One Lite', 'Phone with a 6.1-inch screen', 'Pelago', 6, 2400),
  (4, 'Pelago Fold', 'Folding phone whose processor is not catalogued', 'Pelago', 99, 2900),
  (5, 'Tessel Tab 10', 'Tablet with a 10-inch screen', 'Tessel', 2, 2800),
  (6, 'Tessel Tab 8', 'Tablet with an 8-inch screen', 'Tessel', 1, 2400),
  (7, 'Marra M1', 'Phone', 'Marra M', 6, 2400),
  (8, 'Marra M2', 'Phone', 'Marra M', 6, 2400),
  (9, 'Marra M3', 'Phone', 'Marra M', 5, 2900),
  (10, 'Marra M4', 'Phone', 'Marra M', 5, 3000),
  (11, 'Sollen S1', 'Phone', 'Sollen S', 6, 2300),
  (12, 'Sollen S2', 'Phone', 'Sollen S', 6, 2400),
  (13, 'Sollen S3', 'Phone', 'Sollen S', 5, 2800),
  (14, 'Sollen S4', 'Phone', 'Sollen S', 5, 3000),
  (15, 'Brisa B1', 'Phone', 'Brisa', 1, 2400),
  (16, 'Brisa B2', 'Phone', 'Brisa', 2, 2800),
  (17, 'Brisa B3', 'Phone', 'Brisa', 3, 3200),
  (18, 'Brisa B4', 'Phone', 'Brisa', 4, 1800);

INSERT INTO android_device_identifiers VALUES
  (1, 'PG-ONE', 'pelago_one'),
  (2, 'PG-ONE-PLUS', ''),
  (3, 'PG-ONE-LITE', 'pelago_lite'),
  (4, 'PG-FOLD', ''),
  (5, 'TT-10', 'tessel_a'),
  (5, 'TT-10', 'tessel_b'),
  (6, 'TT-8', 'tessel_a'),
  (7, 'MR-M1', ''),
  (8, 'MR-M2', ''),
  (9, 'MR-M3', ''),
  (10, 'MR-M4', ''),
  (11, 'SL-S1', ''),
  (12, 'SL-S2', ''),
  (13, 'SL-S3', ''),
  (14, 'SL-S4', ''),
  (15, 'BR-B1', ''),
  (16, 'BR-B2', ''),
  (17, 'BR-B3', ''),
  (18, 'BR-B4', '');

-- Megahertz, as for the processors.
INSERT INTO ios_devices VALUES
  (1, 'Lumo Phone 12', 'Phone', 'Lumo Phone', 'Ostrava A14', 3000),
  (2, 'Lumo Phone 13', 'Phone', 'Lumo Phone', 'Ostrava A15', 3200),
  (3, 'Lumo Pad Air', 'Tablet', 'Lumo Pad', 'Ostrava A14', 3000),
  (4, 'Lumo Pad Mini', 'Tablet listed without a model identifier', 'Lumo Pad', 'Ostrava A15', 2900);

INSERT INTO ios_device_identifiers VALUES
  (1, 'Lumo12,1'),
  (1, 'Lumo12,2'),
  (2, 'Lumo13,1'),
  (3, 'LumoPad5,1');

INSERT INTO macs VALUES
  (1, 'Lumo Book Air', 'Laptop', 'Lumo Book', 7, 'LumoBook1,1'),
  (2, 'Lumo Book Pro', 'Laptop', 'Lumo Book', 8, 'LumoBook2,1'),
  (3, 'Lumo Mini', 'Desktop', 'Lumo Mini', 7, 'LumoMini1,1'),
  (4, 'Lumo Studio', 'Desktop whose processor is not catalogued', 'Lumo Mini', 42, 'LumoStudio1,1');

COMMIT;
