-- Statement forms that the product's configurator sends to the engine, one statement per ";".
-- Parameters that the client's component names (":Name") reach the engine as "?".

-- Start-up and version checks.
SELECT * FROM Databases WHERE Name='QuillonDB';
CREATE DATABASE "QuillonDB" PATH 'C:\Program Files\Quillon\Database';
SELECT Version FROM Information.Tables WHERE Name='Accounts';
SELECT * FROM Information.Tables WHERE Name='Accounts';
SELECT * FROM Information.TableColumns WHERE (TableName='Accounts' AND Name='APM') ;
SELECT * FROM Information.Procedures WHERE Name='SP_Generate_Timecodes';
SELECT * FROM Information.Views WHERE Name='View_Accounts';
SELECT * FROM Configuration.Stores WHERE Name=? ;
SELECT * FROM PricePlans;
SELECT * FROM EMPLOYEES WHERE UPPER(ACCOUNT) LIKE 'OPERATOR';
INSERT INTO Employees (Account,Password,Type,FirstName,LastName,ACTIVE,Rights) VALUES(?,?,?,?,?,?,?);

-- Maintenance buttons.
ALTER TABLE ACCOUNTS VERSION 1;
alter table "Accounts" Version 4.9;
REPAIR TABLE Accounts ;
OPTIMIZE TABLE AccountsTime ;
REPAIR TABLE "Vendors" STRUCTURE ONLY;
VERIFY TABLE "Vendors";
CREATE STORE "QuillonBackups" AS LOCAL PATH 'C:\Program Files\Quillon\Backups' DESCRIPTION 'Quillon database backups' ;
BACKUP DATABASE QuillonDB AS "QuillonDB Backup  2024-01-02  03-04-05" TO STORE "QuillonBackups" INCLUDE CATALOG;
RESTORE DATABASE QuillonDB FROM "QuillonDB Backup  2024-01-02  03-04-05" IN STORE "QuillonBackups" INCLUDE CATALOG;
DROP PROCEDURE  "SP_Generate_Timecodes";
DROP TRIGGER "AccountsInsertAccount" FROM "Accounts";
DROP TRIGGER "Money" FROM "AccountsMoney";
DROP DATABASE QuillonDB;

-- Column upgrades.
ALTER TABLE "Accounts" ADD COLUMN "APM" BOOLEAN, ADD COLUMN "PrintedColor" INTEGER, ADD COLUMN "PrintedBW" INTEGER;
ALTER TABLE "Accounts" ADD COLUMN "Group" VARCHAR(30) COLLATE "ANSI";
ALTER TABLE "Applications" ADD COLUMN "MountTool" INTEGER DEFAULT 0;
ALTER TABLE "PrintPrinters" 
ALTER COLUMN "PrinterName" AS VARCHAR(150) COLLATE "ANSI" ;
ALTER TABLE "PrintPrinters" ALTER COLUMN "PrinterName" AS VARCHAR(150) COLLATE "ANSI", ADD COLUMN "Remote" BOOLEAN DEFAULT FALSE;
ALTER TABLE "Invoices" ADD COLUMN "AccountID" INTEGER, ADD COLUMN "Account" VARCHAR(50) COLLATE "ANSI";

-- The example of the grammar and its view.
CREATE TABLE "AccountsBandwidth" ( "ID" INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 0, INCREMENT BY 1), "IP" VARCHAR(15) COLLATE "ANSI", "FixedIP" BOOLEAN DEFAULT FALSE, "Expire" TIMESTAMP, "Money" NUMERIC(20,4) DEFAULT 0.0, CONSTRAINT "ID" PRIMARY KEY ("ID") ) DESCRIPTION 'text';
CREATE View "View_Accounts" as
Select * from Accounts;
SELECT * FROM t1 x JOIN t2 y ON x.a = y.a WHERE x.a > 0;

-- Tables with their indexes, as the record formats define them.
CREATE TABLE "Accounts" (
  "ID" INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 0, INCREMENT BY 1),
  "Account" VARCHAR(50) COLLATE "ANSI",
  "Password" VARCHAR(50) COLLATE "ANSI",
  "Pin" VARCHAR(30) COLLATE "ANSI",
  "Type" INTEGER,
  "GroupPlanID" INTEGER,
  "CustomerID" INTEGER,
  "CreatedID" INTEGER,
  "AIC" BOOLEAN DEFAULT TRUE,
  "AHS" BOOLEAN DEFAULT TRUE,
  "ABM" BOOLEAN DEFAULT TRUE,
  "AKS" BOOLEAN DEFAULT TRUE,
  "APM" BOOLEAN DEFAULT TRUE,
  "Computer" VARCHAR(5),
  "IP" VARCHAR(15) COLLATE "ANSI",
  "FixedIP" BOOLEAN DEFAULT FALSE,
  "MAC" VARCHAR(17) COLLATE "ANSI",
  "FixedMAC" BOOLEAN DEFAULT FALSE,
  "AccessFromTo" BOOLEAN DEFAULT FALSE,
  "AccessID" INTEGER DEFAULT 0,
  "LastUsed" TIMESTAMP,
  "WrongLoginTime" TIMESTAMP,
  "WrongLogins" INTEGER DEFAULT 0,
  "EnableExpire" BOOLEAN DEFAULT FALSE,
  "Expire" TIMESTAMP,
  "ExpireIn" INTEGER DEFAULT 30,
  "ExpireAfter" INTEGER DEFAULT 0,
  "Active" BOOLEAN DEFAULT TRUE,
  "Status" VARCHAR(3),
  "Money" FLOAT DEFAULT 0,
  "TimeLeft" BIGINT DEFAULT 0,
  "TimeUsed" BIGINT DEFAULT 0,
  "Quota" BIGINT DEFAULT 0,
  "PrintedColor" INTEGER DEFAULT 0,
  "PrintedBW" INTEGER DEFAULT 0,
  "Software" VARCHAR(50) COLLATE "ANSI",
  "ISPID" INTEGER,
  "ResellerID" INTEGER,
  "CompanyID" INTEGER,
  "AccountLevel" INTEGER DEFAULT 0,
  "SessionLimitEnable" BOOLEAN DEFAULT FALSE,
  "SessionLimit" BIGINT DEFAULT 0,
  "UsePackage" BOOLEAN DEFAULT FALSE,
  "PackageID" INTEGER,
  "Locations" VARCHAR(500) COLLATE "ANSI",
  "BillGroupID" INTEGER DEFAULT 0,
  "Services" CLOB COLLATE "ANSI",
  "Subscription" BOOLEAN DEFAULT FALSE,
  "SubscriptionUseDiscount" BOOLEAN DEFAULT FALSE,
  "SubscriptionDiscountID" INTEGER,
  "SubscriptionList" BLOB,
  "SubscriptionUsePromo" BOOLEAN DEFAULT FALSE,
  "SubscriptionPromoTotal" NUMERIC(20,4) DEFAULT 0.0,
  "SubscriptionPromoExpire" TIMESTAMP,
  "SubscriptionTotal" NUMERIC(20,4) DEFAULT 0.0,
  "SubscriptionRenew" INTEGER DEFAULT 14,
  "SubscriptionRenewType" INTEGER DEFAULT 2,
  "SubscriptionLastRenewDate" TIMESTAMP,
  "SubscriptionNextRenewDate" TIMESTAMP,
  "SubscriptionChargeType" INTEGER DEFAULT 1,
  "EnableActions" BOOLEAN DEFAULT FALSE,
  "ActionID" INTEGER DEFAULT 0,
  "Actions" BLOB,
  "NormalDownload" INTEGER DEFAULT 0,
  "NormalUpload" INTEGER DEFAULT 0,
  "NormalQuota" BIGINT DEFAULT 0,
  "EnableBooster" BOOLEAN DEFAULT FALSE,
  "BoosterID" INTEGER,
  "BoosterStart" TIMESTAMP,
  "BoosterDuration" INTEGER DEFAULT 0,
  "BoosterDurationType" INTEGER DEFAULT 0,
  "BoosterEnd" TIMESTAMP,
  "SendNotifyList" CLOB COLLATE "ANSI",
  "EMoney" NUMERIC(20,4) DEFAULT 0.0,
  "Balance" NUMERIC(20,4) DEFAULT 0.0,
  "BillingStatus" INTEGER DEFAULT 0,
  "AddOnBalance" NUMERIC(20,4) DEFAULT 0.0,
  "LastBillPath" VARCHAR(250) COLLATE "ANSI",
  "LastCheck" TIMESTAMP,
  "AccountLock" BOOLEAN DEFAULT FALSE,
  "AccountCreated" TIMESTAMP,
  "AccountCreatedBy" VARCHAR(50) COLLATE "ANSI",
  "AddServiceTime" BIGINT DEFAULT 0,
  "AddServiceQuota" BIGINT DEFAULT 0,
  "MACs" VARCHAR(250) COLLATE "ANSI",
  "ChangePPOnNextRecurring" BOOLEAN DEFAULT FALSE,
  "ChangePPID" INTEGER DEFAULT 0,
  "Group" VARCHAR(30) COLLATE "ANSI",
  CONSTRAINT "ID" PRIMARY KEY ("ID")
);

CREATE INDEX "Account" ON "Accounts" ("Account" COLLATE "ANSI");

CREATE INDEX "Password" ON "Accounts" ("Password" COLLATE "ANSI");

CREATE INDEX "Computer" ON "Accounts" ("Computer" COLLATE "ANSI");

CREATE INDEX "IP" ON "Accounts" ("IP" COLLATE "ANSI");

CREATE INDEX "MAC" ON "Accounts" ("MAC" COLLATE "ANSI");

CREATE INDEX "LastUsed" ON "Accounts" ("LastUsed");

CREATE INDEX "Expire" ON "Accounts" ("Expire");

CREATE TABLE "EmployeeOptions" (
  "ID" INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 0, INCREMENT BY 1),
  "EmployeeID" INTEGER,
  "EmployeeType" INTEGER,
  "Option" VARCHAR(30) COLLATE "ANSI",
  "Description" VARCHAR(255) COLLATE "ANSI",
  CONSTRAINT "ID" PRIMARY KEY ("ID")
) DESCRIPTION 'tabela ZAPOSLENI OPCIJE';

CREATE INDEX "Option" ON "EmployeeOptions" ("Option");

CREATE TABLE "Employees" (
  "ID" INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 0, INCREMENT BY 1),
  "Type" INTEGER,
  "Account" VARCHAR(30) COLLATE "ANSI",
  "Password" VARCHAR(30) COLLATE "ANSI",
  "FirstName" VARCHAR(30) COLLATE "ANSI",
  "LastName" VARCHAR(30) COLLATE "ANSI",
  "Address" VARCHAR(50) COLLATE "ANSI",
  "City" VARCHAR(30) COLLATE "ANSI",
  "PostalCode" VARCHAR(15) COLLATE "ANSI",
  "State" VARCHAR(10) COLLATE "ANSI",
  "Country" VARCHAR(30) COLLATE "ANSI",
  "Sex" VARCHAR(1) COLLATE "ANSI",
  "Birthday" TIMESTAMP,
  "Phone" VARCHAR(30) COLLATE "ANSI",
  "Mobile" VARCHAR(30) COLLATE "ANSI",
  "Email" VARCHAR(40) COLLATE "ANSI",
  "Email2" VARCHAR(40) COLLATE "ANSI",
  "DocID" VARCHAR(40),
  "DocType" INTEGER,
  "DocPhoto" BLOB,
  "DocPhoto2" BLOB,
  "DocPhotoAdded" TIMESTAMP,
  "EmpPhoto" BLOB,
  "EmpPhotoAdded" TIMESTAMP,
  "Rights" CLOB COLLATE "ANSI",
  "Note" VARCHAR(250) COLLATE "ANSI",
  "AIC" BOOLEAN DEFAULT TRUE,
  "AHS" BOOLEAN DEFAULT TRUE,
  "ABM" BOOLEAN DEFAULT TRUE,
  "AKS" BOOLEAN DEFAULT TRUE,
  "APM" BOOLEAN DEFAULT TRUE,
  "APOS" BOOLEAN DEFAULT TRUE,
  "Active" BOOLEAN,
  "Software" VARCHAR(50) COLLATE "ANSI",
  "Locations" VARCHAR(500) COLLATE "ANSI",
  CONSTRAINT "ID" PRIMARY KEY ("ID")
) DESCRIPTION 'Table Employees';

CREATE TABLE "AccountsTime" (
  "ID" INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 0, INCREMENT BY 1),
  "AccountID" INTEGER,
  "CreatedID" INTEGER,
  "Account" VARCHAR(50) COLLATE "ANSI",
  "Password" VARCHAR(50) COLLATE "ANSI",
  "TimeLeft" BIGINT DEFAULT 0,
  "TimeUsed" BIGINT DEFAULT 0,
  "TotalTime" BIGINT DEFAULT 0,
  "UnlimitedTime" BOOLEAN DEFAULT FALSE,
  "EnableDailyTime" BOOLEAN DEFAULT FALSE,
  "DailyTime" BIGINT DEFAULT 0,
  "DailyTimeLeft" BIGINT DEFAULT 0,
  CONSTRAINT "ID" PRIMARY KEY ("ID")
) DESCRIPTION 'tabela Time';

CREATE INDEX "TimeLeft" ON "AccountsTime" ("TimeLeft");

CREATE INDEX "TimeUsed" ON "AccountsTime" ("TimeUsed");

CREATE TABLE "AccountsMoney" (
  "ID" INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 0, INCREMENT BY 1),
  "AccountID" INTEGER,
  "CreatedID" INTEGER,
  "Account" VARCHAR(50) COLLATE "ANSI",
  "Password" VARCHAR(50) COLLATE "ANSI",
  "RewardPoints" INTEGER DEFAULT 0,
  "Money" FLOAT DEFAULT 0,
  "TotalSpent" FLOAT DEFAULT 0,
  "EnableCredit" FLOAT DEFAULT 0,
  "CreditLimit" FLOAT DEFAULT 0,
  "EnableOrders" BOOLEAN DEFAULT TRUE,
  "EnablePrinting" BOOLEAN DEFAULT TRUE,
  CONSTRAINT "ID" PRIMARY KEY ("ID")
) DESCRIPTION 'tabela Money';

CREATE INDEX "Money" ON "AccountsMoney" ("Money");

CREATE TABLE "AccountsBandwidth" (
  "ID" INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 0, INCREMENT BY 1),
  "IP" VARCHAR(15) COLLATE "ANSI",
  "FixedIP" BOOLEAN DEFAULT FALSE,
  "MAC" VARCHAR(17) COLLATE "ANSI",
  "FixedMAC" BOOLEAN DEFAULT FALSE,
  "Description" VARCHAR(250),
  "ComputerName" VARCHAR(50),
  "AccessFromTo" BOOLEAN DEFAULT FALSE,
  "AccessFrom" VARCHAR(10),
  "AccessTo" VARCHAR(10),
  "LastUsed" TIMESTAMP,
  "EnableExpire" BOOLEAN DEFAULT FALSE,
  "Expire" TIMESTAMP,
  "ExpireIn" INTEGER DEFAULT 30,
  "ExpireAfter" INTEGER DEFAULT 0,
  "Active" BOOLEAN DEFAULT TRUE,
  "TimeLeft" BIGINT DEFAULT 0,
  "TimeUsed" BIGINT DEFAULT 0,
  "TotalTime" BIGINT DEFAULT 0,
  "UnlimitedTime" BOOLEAN DEFAULT FALSE,
  "EnableDailyTime" BOOLEAN DEFAULT FALSE,
  "DailyTime" BIGINT DEFAULT 0,
  "DailyTimeLeft" BIGINT DEFAULT 0,
  "Quota" BIGINT DEFAULT 0,
  "UnlimitedQuota" BOOLEAN DEFAULT FALSE,
  "Download" INTEGER DEFAULT 20480,
  "Upload" INTEGER DEFAULT 20480,
  "EnableInactivity" BOOLEAN DEFAULT TRUE,
  "Autologin" BOOLEAN DEFAULT FALSE,
  "EnableDailyQuota" BOOLEAN DEFAULT FALSE,
  "DailyQuota" BIGINT DEFAULT 0,
  "DailyQuotaLeft" BIGINT DEFAULT 0,
  "EnableDailyLogins" BOOLEAN DEFAULT FALSE,
  "DailyLogins" INTEGER DEFAULT 0,
  "DailyLoginsLeft" INTEGER DEFAULT 0,
  "EnableMaximumLogins" BOOLEAN DEFAULT FALSE,
  "MaximumLogins" INTEGER DEFAULT 0,
  "MaximumLoginsLeft" INTEGER DEFAULT 0,
  "EnablePauseMin" BOOLEAN DEFAULT FALSE,
  "PauseMin" INTEGER DEFAULT 0,
  CONSTRAINT "ID" PRIMARY KEY ("ID")
) DESCRIPTION 'tabela AccountsBandwidth';

CREATE INDEX "IP" ON "AccountsBandwidth" ("IP" COLLATE "ANSI");

CREATE INDEX "MAC" ON "AccountsBandwidth" ("MAC" COLLATE "ANSI");

CREATE TABLE "PrintPrinters" (
  "ID" INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 0, INCREMENT BY 1),
  "PrinterType" INTEGER,
  "PrinterName" VARCHAR(150) COLLATE "ANSI",
  "ServerName" VARCHAR(50) COLLATE "ANSI",
  "IP" VARCHAR(15) COLLATE "ANSI",
  "ShareName" VARCHAR(50) COLLATE "ANSI",
  "PortName" VARCHAR(50) COLLATE "ANSI",
  "DriverName" VARCHAR(50) COLLATE "ANSI",
  "Comment" VARCHAR(255) COLLATE "ANSI",
  "Location" VARCHAR(50) COLLATE "ANSI",
  "SeparatorFile" VARCHAR(50) COLLATE "ANSI",
  "PrintProcessor" VARCHAR(50) COLLATE "ANSI",
  "DataType" VARCHAR(50) COLLATE "ANSI",
  "Parameters" VARCHAR(50) COLLATE "ANSI",
  "DeviceName" VARCHAR(50) COLLATE "ANSI",
  "FormName" VARCHAR(50) COLLATE "ANSI",
  "Orientation" VARCHAR(20) COLLATE "ANSI",
  "PaperSize" VARCHAR(20) COLLATE "ANSI",
  "DefaultSource" VARCHAR(50) COLLATE "ANSI",
  "PrintQuality" VARCHAR(20) COLLATE "ANSI",
  "Duplex" VARCHAR(20) COLLATE "ANSI",
  "DisplayFlags" VARCHAR(20) COLLATE "ANSI",
  "SupportedColor" BOOLEAN,
  "Color" BOOLEAN,
  "PriceType" INTEGER,
  "PricePerPage" FLOAT,
  "PriceBW" FLOAT,
  "PriceColor" FLOAT,
  "PauseJobs" BOOLEAN,
  "AutoPrintJobs" INTEGER,
  "AutoPrintJobsSPDate" DATE,
  "AutoPrintJobsSPTime" TIME,
  "AutoPrintJobsDaily" TIME,
  "AutoDeleteJobs" INTEGER,
  "AutoDeleteJobsSPDate" DATE,
  "AutoDeleteJobsSPTime" TIME,
  "AutoDeleteJobsDaily" TIME,
  "Active" BOOLEAN,
  "Visible" BOOLEAN,
  "Remote" BOOLEAN DEFAULT FALSE,
  "HostName" VARCHAR(250) COLLATE "ANSI",
  "ColorPrinter" BOOLEAN DEFAULT FALSE,
  "NetworkPrinter" BOOLEAN DEFAULT FALSE,
  "SupplyStatusType" INTEGER DEFAULT 1,
  "Community" VARCHAR(100) COLLATE "ANSI",
  "EnableDuplex" BOOLEAN DEFAULT FALSE,
  "PriceDuplex" FLOAT,
  CONSTRAINT "ID" PRIMARY KEY ("ID")
);

CREATE TABLE "Items" (
  "ID" INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 0, INCREMENT BY 1),
  "ItemCategory" VARCHAR(50) COLLATE "ANSI",
  "ItemNo" VARCHAR(20) COLLATE "ANSI",
  "ItemName" VARCHAR(50) COLLATE "ANSI",
  "ItemDescription" VARCHAR(255) COLLATE "ANSI",
  "ItemBarcode" VARCHAR(30) COLLATE "ANSI",
  "ItemUnit" VARCHAR(15) COLLATE "ANSI",
  "OrderCost" NUMERIC(20,4) DEFAULT 0.0,
  "MarginPercent" NUMERIC(20,2) DEFAULT 0.0,
  "MarginValue" NUMERIC(20,4) DEFAULT 0.0,
  "TaxNo" INTEGER DEFAULT 0,
  "TaxPercent" NUMERIC(20,2) DEFAULT 0.0,
  "TaxTotalValue" NUMERIC(20,4) DEFAULT 0.0,
  "RetailPrice" NUMERIC(20,4) DEFAULT 0.0,
  "ItemPicture" BLOB,
  "MinimumStock" NUMERIC(20,2) DEFAULT 0.0,
  "DefaultSellQantity" NUMERIC(20,2) DEFAULT 0.0,
  "UnlimitedStock" BOOLEAN DEFAULT FALSE,
  "ItemIsGroup" BOOLEAN DEFAULT FALSE,
  "EnablePriceChange" BOOLEAN DEFAULT FALSE,
  "OldRetailPrice" NUMERIC(20,4) DEFAULT 0.0,
  "PriceChangeIncrease" BOOLEAN DEFAULT FALSE,
  "PriceChangeDecrease" BOOLEAN DEFAULT FALSE,
  "PriceChangePercent" NUMERIC(20,2) DEFAULT 0.0,
  "PriceChangeDate" TIMESTAMP,
  "EnablePromoPricing" BOOLEAN DEFAULT FALSE,
  "PromoPercent" NUMERIC(20,2) DEFAULT 0.0,
  "PromoTax" NUMERIC(20,4) DEFAULT 0.0,
  "PromoPrice" NUMERIC(20,4) DEFAULT 0.0,
  "PromoStart" TIMESTAMP,
  "PromoEnd" TIMESTAMP,
  "EnableHH1" BOOLEAN DEFAULT FALSE,
  "HH1From" TIME,
  "HH1To" TIME,
  "HH1Days" VARCHAR(20) COLLATE "ANSI",
  "EnableHH2" BOOLEAN DEFAULT FALSE,
  "HH2From" TIME,
  "HH2To" TIME,
  "HH2Days" VARCHAR(20) COLLATE "ANSI",
  "EnableHH3" BOOLEAN DEFAULT FALSE,
  "HH3From" TIME,
  "HH3To" TIME,
  "HH3Days" VARCHAR(20) COLLATE "ANSI",
  "HHPercent" NUMERIC(20,2) DEFAULT 0.0,
  "HHTax" NUMERIC(20,4) DEFAULT 0.0,
  "HHPrice" NUMERIC(20,4) DEFAULT 0.0,
  "ItemLoyaltyPoints" INTEGER DEFAULT 1,
  CONSTRAINT "ID" PRIMARY KEY ("ID")
);

CREATE INDEX "ItemName" ON "Items" ("ItemName" COLLATE "ANSI");

CREATE TABLE "Log" (
  "ID" INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 0, INCREMENT BY 1),
  "Level" INTEGER,
  "Computer" VARCHAR(30),
  "User" VARCHAR(50) COLLATE "ANSI",
  "Software" INTEGER,
  "Account" VARCHAR(50) COLLATE "ANSI",
  "Client" VARCHAR(5),
  "IP" VARCHAR(15) COLLATE "ANSI",
  "MAC" VARCHAR(17) COLLATE "ANSI",
  "ActionID" INTEGER,
  "Description" VARCHAR(255) COLLATE "ANSI",
  "Logged" TIMESTAMP,
  CONSTRAINT "ID" PRIMARY KEY ("ID")
) DESCRIPTION 'tabela Log';

CREATE INDEX "Account" ON "Log" ("Account" COLLATE "ANSI");

CREATE INDEX "ActionID" ON "Log" ("ActionID" COLLATE "ANSI");

CREATE INDEX "Computer" ON "Log" ("Computer" COLLATE "ANSI");

CREATE INDEX "IP" ON "Log" ("IP" COLLATE "ANSI");

CREATE INDEX "MAC" ON "Log" ("MAC" COLLATE "ANSI");
-- Routines and triggers of the product schema: bodies prepare one statement with "?" parameters
-- and execute it with values of the new or old row.

CREATE TRIGGER "AccountsInsertAccount" AFTER INSERT ON "Accounts"
BEGIN
  DECLARE InsertStmt STATEMENT;
  PREPARE InsertStmt FROM 'INSERT INTO AccountsMoney (AccountID, CreatedID, Account, Money) VALUES (?, ?, ?, ?)';
  EXECUTE InsertStmt USING NEWROW.ID, NEWROW.CreatedID, NEWROW.Account, NEWROW.Money;
  PREPARE InsertStmt FROM 'INSERT INTO AccountsTime (AccountID, CreatedID, Account, TimeLeft, TimeUsed) VALUES (?, ?, ?, ?, ?)';
  EXECUTE InsertStmt USING NEWROW.ID, NEWROW.CreatedID, NEWROW.Account, NEWROW.TimeLeft, NEWROW.TimeUsed;
  PREPARE InsertStmt FROM 'INSERT INTO AccountsHotSpot (AccountID, CreatedID, Account, Quota) VALUES (?, ?, ?, ?)';
  EXECUTE InsertStmt USING NEWROW.ID, NEWROW.CreatedID, NEWROW.Account, NEWROW.Quota;
  PREPARE InsertStmt FROM 'INSERT INTO AccountsCafe (AccountID, CreatedID, Account) VALUES (?, ?, ?)';
  EXECUTE InsertStmt USING NEWROW.ID, NEWROW.CreatedID, NEWROW.Account;
  PREPARE InsertStmt FROM 'INSERT INTO AccountsPrint (AccountID, Account) VALUES (?, ?)';
  EXECUTE InsertStmt USING NEWROW.ID, NEWROW.Account;
END;

CREATE TRIGGER "AccountsDeleteAccount" AFTER DELETE ON "Accounts"
BEGIN
  DECLARE DeleteStmt STATEMENT;
  DECLARE OldAccount VARCHAR(50) DEFAULT OLDROW.Account;
  PREPARE DeleteStmt FROM 'DELETE FROM AccountsMoney WHERE Account = ?';
  EXECUTE DeleteStmt USING OldAccount;
  PREPARE DeleteStmt FROM 'DELETE FROM AccountsTime WHERE Account = ?';
  EXECUTE DeleteStmt USING OldAccount;
  PREPARE DeleteStmt FROM 'DELETE FROM AccountsHotSpot WHERE Account = ?';
  EXECUTE DeleteStmt USING OldAccount;
  PREPARE DeleteStmt FROM 'DELETE FROM AccountsCafe WHERE Account = ?';
  EXECUTE DeleteStmt USING OldAccount;
  PREPARE DeleteStmt FROM 'DELETE FROM AccountsPrint WHERE AccountID = ?';
  EXECUTE DeleteStmt USING OLDROW.ID;
END;

CREATE TRIGGER "Money" AFTER UPDATE ON "AccountsMoney"
BEGIN
  DECLARE UpdateStmt STATEMENT;
  PREPARE UpdateStmt FROM 'UPDATE Accounts SET Money = ? WHERE Account = ?';
  EXECUTE UpdateStmt USING NEWROW.Money, NEWROW.Account;
END;

CREATE TRIGGER "TimeLeftUsed" AFTER UPDATE ON "AccountsTime"
BEGIN
  DECLARE UpdateStmt STATEMENT;
  PREPARE UpdateStmt FROM 'UPDATE Accounts SET TimeLeft = ?, TimeUsed = ? WHERE Account = ?';
  EXECUTE UpdateStmt USING NEWROW.TimeLeft, NEWROW.TimeUsed, NEWROW.Account;
END;

CREATE TRIGGER "Quota" AFTER UPDATE ON "AccountsHotSpot"
BEGIN
  DECLARE UpdateStmt STATEMENT;
  PREPARE UpdateStmt FROM 'UPDATE Accounts SET Quota = ? WHERE Account = ?';
  EXECUTE UpdateStmt USING NEWROW.Quota, NEWROW.Account;
END;

CREATE TRIGGER "GroupAdd" AFTER INSERT ON "UserGroupsPrinting"
BEGIN
  DECLARE InsertStmt STATEMENT;
  PREPARE InsertStmt FROM 'INSERT INTO UserGroups (GroupName, Programs, GroupBalance, GroupPrintedColor, GroupPrintedBW) VALUES (?, ''4|'', ?, 0, 0)';
  EXECUTE InsertStmt USING NEWROW.GroupName, NEWROW.Money;
END;

CREATE TRIGGER "GroupUpdate" AFTER UPDATE ON "UserGroupsPrinting"
BEGIN
  DECLARE UpdateStmt STATEMENT;
  PREPARE UpdateStmt FROM 'UPDATE UserGroups SET GroupBalance = ?, GroupPrintedColor = ?, GroupPrintedBW = ? WHERE GroupName = ?';
  EXECUTE UpdateStmt USING NEWROW.Money, NEWROW.GroupPrintedColor, NEWROW.GroupPrintedBW, NEWROW.GroupName;
END;

CREATE TRIGGER "UpdatePrintedPages" AFTER UPDATE ON "AccountsPrint"
BEGIN
  DECLARE UpdateStmt STATEMENT;
  DECLARE AccountID VARCHAR(50) DEFAULT NEWROW.AccountID;
  PREPARE UpdateStmt FROM 'UPDATE Accounts SET PrintedColor = ?, PrintedBW = ? WHERE ID = ?';
  EXECUTE UpdateStmt USING NEWROW.PrintedColor, NEWROW.PrintedBW, AccountID;
END;

CREATE TRIGGER "ItemCatUpdate" AFTER UPDATE ON "ItemCategories"
BEGIN
  DECLARE UpdateStmt STATEMENT;
  DECLARE NewName VARCHAR(50) DEFAULT NEWROW.Name;
  DECLARE OldName VARCHAR(50) DEFAULT OLDROW.Name;
  PREPARE UpdateStmt FROM 'UPDATE Items SET ItemCategory = ? WHERE ItemCategory = ?';
  EXECUTE UpdateStmt USING NewName, OldName;
END;

CREATE TRIGGER "UpdateItemGroups" AFTER INSERT ON "Items"
BEGIN
  DECLARE UpdateStmt STATEMENT;
  DECLARE ItemID FLOAT DEFAULT NEWROW.ID;
  PREPARE UpdateStmt FROM 'UPDATE ItemGroups SET GroupItemID = ? WHERE GroupItemID = 0';
  EXECUTE UpdateStmt USING ItemID;
END;

CREATE TRIGGER "DeleteItemGroups" AFTER DELETE ON "Items"
BEGIN
  DECLARE DeleteStmt STATEMENT;
  PREPARE DeleteStmt FROM 'DELETE FROM ItemGroups WHERE GroupItemID = ?';
  EXECUTE DeleteStmt USING OLDROW.ID;
END;

CREATE TRIGGER "DeleteOrderList" AFTER DELETE ON "VendorBills"
BEGIN
  DECLARE DeleteStmt STATEMENT;
  PREPARE DeleteStmt FROM 'DELETE FROM PurchaseOrders WHERE VendorBillID = ?';
  EXECUTE DeleteStmt USING OLDROW.ID;
END;

CREATE TRIGGER "AddPayment" AFTER INSERT ON "VendorPayment"
BEGIN
  DECLARE UpdateStmt STATEMENT;
  PREPARE UpdateStmt FROM 'UPDATE Vendors SET BalanceTotal = BalanceTotal + ? WHERE ID = ?';
  EXECUTE UpdateStmt USING NEWROW.PayTotal, NEWROW.VendorID;
END;

CREATE TRIGGER "DeletePayment" AFTER DELETE ON "VendorPayment"
BEGIN
  DECLARE UpdateStmt STATEMENT;
  PREPARE UpdateStmt FROM 'UPDATE Vendors SET BalanceTotal = BalanceTotal - ? WHERE ID = ?';
  EXECUTE UpdateStmt USING OLDROW.PayTotal, OLDROW.VendorID;
END;

CREATE TRIGGER "UpdateShiftManagerItems" AFTER UPDATE ON "ShiftManager"
BEGIN
  DECLARE UpdateStmt STATEMENT;
  PREPARE UpdateStmt FROM 'UPDATE ShiftManagerItems SET ShiftManagerID = ? WHERE ShiftManagerID = 0';
  EXECUTE UpdateStmt USING NEWROW.ID;
END;

CREATE PROCEDURE "SP_Generate_Timecodes" (IN "P_CreatedID" INTEGER, IN "P_Length" INTEGER, IN "P_Number" INTEGER,
  IN "P_Prefix" VARCHAR(50) COLLATE ANSI, IN "P_Type" INTEGER, IN "P_GroupPlanID" INTEGER)
BEGIN
  DECLARE LETTERS VARCHAR(40) DEFAULT 'ABCDEFGHJKLMNPQRSTUVWXYZ1234567890';
  DECLARE Inserted INTEGER DEFAULT 0;
  DECLARE R INTEGER;
  DECLARE RandomText VARCHAR(100);
  DECLARE NewAccount VARCHAR(150);
  DECLARE LookupStmt STATEMENT;
  DECLARE LookupCursor SENSITIVE CURSOR FOR LookupStmt;
  PREPARE LookupStmt FROM 'SELECT Account,CreatedID,Type,GroupPlanID FROM Accounts WHERE Account = ?';
  WHILE Inserted < P_Number DO
    SET RandomText = '';
    WHILE LENGTH(RandomText) < P_Length DO
      SET R = CAST(RAND(RANGE 33) AS INTEGER);
      IF R = 0 THEN
        SET RandomText = RandomText + SUBSTRING(LETTERS FROM 33 FOR 1);
      ELSE
        SET RandomText = RandomText + SUBSTRING(LETTERS FROM R FOR 1);
      END IF;
    END WHILE;
    SET NewAccount = UPPER(P_Prefix) + RandomText;
    OPEN LookupCursor USING NewAccount;
    IF ROWCOUNT(LookupCursor) = 0 THEN
      INSERT INTO LookupCursor ('Account', 'CreatedID', 'Type', 'GroupPlanID')
        VALUES (NewAccount, P_CreatedID, P_Type, P_GroupPlanID);
      SET Inserted = Inserted + 1;
    END IF;
    CLOSE LookupCursor;
  END WHILE;
END DESCRIPTION 'Generates prepaid time codes';

CREATE PROCEDURE "SP_Generate_Members" (IN "P_CreatedID" INTEGER, IN "P_PassLength" INTEGER, IN "P_StartNumber" INTEGER,
  IN "P_Number" INTEGER, IN "P_NoSuffix" BOOLEAN, IN "P_Prefix" VARCHAR(50) COLLATE ANSI, IN "P_Type" INTEGER,
  IN "P_GroupPlanID" INTEGER)
BEGIN
  DECLARE LETTERS VARCHAR(40) DEFAULT 'ABCDEFGHJKLMNPQRSTUVWXYZ1234567890';
  DECLARE K INTEGER DEFAULT P_StartNumber;
  DECLARE Inserted INTEGER DEFAULT 0;
  DECLARE R INTEGER;
  DECLARE NewPassword VARCHAR(100);
  DECLARE NewAccount VARCHAR(150);
  DECLARE Existing VARCHAR(150);
  DECLARE LookupStmt STATEMENT;
  DECLARE LookupCursor CURSOR FOR LookupStmt;
  PREPARE LookupStmt FROM 'SELECT Account,Password,CreatedID,Type,GroupPlanID FROM Accounts WHERE Account = ?';
  lbl: WHILE Inserted < P_Number DO
    SET NewPassword = '';
    REPEAT
      SET R = CAST(RAND(RANGE 33) AS INTEGER);
      SET NewPassword = NewPassword + SUBSTRING(LETTERS FROM IF(R = 0 THEN 33 ELSE R) FOR 1);
    UNTIL LENGTH(NewPassword) >= P_PassLength
    END REPEAT;
    IF P_Number = 1 AND P_NoSuffix THEN
      SET NewAccount = P_Prefix;
    ELSE
      SET NewAccount = UPPER(P_Prefix) + CAST(K AS VARCHAR(20));
    END IF;
    SET K = K + 1;
    OPEN LookupCursor USING NewAccount;
    FETCH FIRST FROM LookupCursor ('Account') INTO Existing;
    IF ROWCOUNT(LookupCursor) = 0 THEN
      INSERT INTO LookupCursor ('Account', 'Password', 'CreatedID', 'Type', 'GroupPlanID')
        VALUES (NewAccount, NewPassword, P_CreatedID, P_Type, P_GroupPlanID);
      SET Inserted = Inserted + 1;
    END IF;
    CLOSE LookupCursor;
  END WHILE lbl;
END;
