-- The empty database delivered with the program. Field order is part of the format:
-- rows are inserted and read by position. Every value is text; text compares without
-- regard to letter case, and a value longer than its field is refused.
PRAGMA journal_mode = WAL;

CREATE TABLE Permissions (
  Path        TEXT COLLATE NOCASE, -- any path the system allows
  Member      TEXT COLLATE NOCASE CONSTRAINT too_long_Member    CHECK (length(Member) <= 255),
  "Right"     TEXT COLLATE NOCASE CONSTRAINT too_long_Right     CHECK (length("Right") <= 255),
  Inherited   TEXT COLLATE NOCASE CONSTRAINT too_long_Inherited CHECK (length(Inherited) <= 1),
  -- "1" for an inherit-only entry (it grants nothing on its own directory); Null in rows that
  -- an older version stored
  InheritOnly TEXT COLLATE NOCASE CONSTRAINT too_long_InheritOnly CHECK (length(InheritOnly) <= 1)
);

CREATE TABLE Users (
  Username             TEXT COLLATE NOCASE CONSTRAINT too_long_Username CHECK (length(Username) <= 255),
  UserPath             TEXT COLLATE NOCASE CONSTRAINT too_long_UserPath CHECK (length(UserPath) <= 255),
  AccountDisabled      TEXT COLLATE NOCASE CONSTRAINT too_long_AccountDisabled CHECK (length(AccountDisabled) <= 50),
  PasswordNeverExpires TEXT COLLATE NOCASE CONSTRAINT too_long_PasswordNeverExpires CHECK (length(PasswordNeverExpires) <= 50),
  LastLogin            TEXT COLLATE NOCASE CONSTRAINT too_long_LastLogin CHECK (length(LastLogin) <= 50),
  Description          TEXT COLLATE NOCASE CONSTRAINT too_long_Description CHECK (length(Description) <= 255),
  FullUsername         TEXT COLLATE NOCASE CONSTRAINT too_long_FullUsername CHECK (length(FullUsername) <= 255)
);

CREATE TABLE Groups (
  Groupname TEXT COLLATE NOCASE CONSTRAINT too_long_Groupname CHECK (length(Groupname) <= 255)
);

CREATE TABLE UserGroup (
  "User"  TEXT COLLATE NOCASE CONSTRAINT too_long_User  CHECK (length("User") <= 255),
  "Group" TEXT COLLATE NOCASE CONSTRAINT too_long_Group CHECK (length("Group") <= 255)
);

CREATE TABLE GroupRelations (
  "Group"      TEXT COLLATE NOCASE CONSTRAINT too_long_Group        CHECK (length("Group") <= 255),
  RelatedGroup TEXT COLLATE NOCASE CONSTRAINT too_long_RelatedGroup CHECK (length(RelatedGroup) <= 255)
);

CREATE TABLE UsedGroups (
  UsedGroups TEXT COLLATE NOCASE CONSTRAINT too_long_UsedGroups CHECK (length(UsedGroups) <= 255)
);

CREATE TABLE InstalledSoftware (
  computer        TEXT COLLATE NOCASE CONSTRAINT too_long_computer      CHECK (length(computer) <= 255),
  "Program name"  TEXT COLLATE NOCASE CONSTRAINT too_long_Program_name  CHECK (length("Program name") <= 255),
  Version         TEXT COLLATE NOCASE CONSTRAINT too_long_Version       CHECK (length(Version) <= 255),
  Publisher       TEXT COLLATE NOCASE CONSTRAINT too_long_Publisher     CHECK (length(Publisher) <= 255),
  InstallSource   TEXT COLLATE NOCASE CONSTRAINT too_long_InstallSource CHECK (length(InstallSource) <= 255)
);

CREATE TABLE settings (
  LastScanDate TEXT COLLATE NOCASE CONSTRAINT too_long_LastScanDate CHECK (length(LastScanDate) <= 255)
);

-- The looked-up columns, indexed as the structure check indexes an older database.
CREATE INDEX IF NOT EXISTS ix_Permissions_Path ON Permissions (Path);
CREATE INDEX IF NOT EXISTS ix_Permissions_Member ON Permissions (Member);
CREATE INDEX IF NOT EXISTS ix_Users_UserPath ON Users (UserPath);
CREATE INDEX IF NOT EXISTS ix_UserGroup_Group ON UserGroup ("Group");
CREATE INDEX IF NOT EXISTS ix_UserGroup_User ON UserGroup ("User");
CREATE INDEX IF NOT EXISTS ix_GroupRelations_Group ON GroupRelations ("Group");
CREATE INDEX IF NOT EXISTS ix_GroupRelations_RelatedGroup ON GroupRelations (RelatedGroup);
